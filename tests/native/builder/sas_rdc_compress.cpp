// RDC (Ross Data Compression) rows as SAS writes them (compression text "SASYZCR2"):
// groups of a 16-bit control word (high byte first) and up to 16 items, each a literal
// byte (clear bit) or a run / back-copy command (set bit).
//
// Normal mode is greedy: a run of three or more equal bytes, else the longest earlier
// match found through a hash of three bytes (possibly overlapping its own output), else
// a literal. Mix mode chooses, wherever
// the data allows it, the least-used of: short run (nibble 0), long run (1), long copy
// (2) and a short copy of every length 3..15 (nibbles 3..15).
#include "sas7bdat_builder.h"

#include <algorithm>
#include <array>

namespace sas7bdat_build {
namespace {

constexpr size_t kMaxDistance = 4098;

class RdcEncoder {
public:
    RdcEncoder(const uint8_t *row, size_t size, bool mix) : row_(row), size_(size), mix_(mix) {
        // The match table is shared by all rows of a thread; a new generation forgets the
        // previous row without clearing the table.
        if (++table_.generation == 0) {
            table_.stamp.fill(0);
            table_.generation = 1;
        }
    }

    std::vector<uint8_t> run() {
        size_t i = 0;
        while (i < size_) {
            size_t run = 1;
            while (i + run < size_ && run < 4114 && row_[i + run] == row_[i]) ++run;
            size_t match_distance = 0;
            size_t match_length = find_match(i, &match_distance);

            int nibble = -1;
            size_t take = 0;
            if (mix_) {
                choose_mixed(run, match_length, &nibble, &take);
            } else if (run >= 3 && run >= match_length) {
                nibble = run <= 18 ? 0 : 1;
                take = run;
            } else if (match_length >= 3) {
                nibble = match_length >= 16 ? 2 : static_cast<int>(match_length);
                take = match_length;
            }

            if (nibble < 0) {
                item(false, &row_[i], 1);
                remember(i, 1);
                i += 1;
                continue;
            }
            uint8_t cmd[3];
            size_t cmd_size = 0;
            if (nibble == 0) {
                cmd[0] = static_cast<uint8_t>(take - 3);
                cmd[1] = row_[i];
                cmd_size = 2;
            } else if (nibble == 1) {
                size_t v = take - 19;
                cmd[0] = static_cast<uint8_t>(0x10 | (v & 0x0F));
                cmd[1] = static_cast<uint8_t>(v >> 4);
                cmd[2] = row_[i];
                cmd_size = 3;
            } else {
                size_t v = match_distance - 3;
                if (nibble == 2) {
                    cmd[0] = static_cast<uint8_t>(0x20 | (v & 0x0F));
                    cmd[1] = static_cast<uint8_t>(v >> 4);
                    cmd[2] = static_cast<uint8_t>(take - 16);
                    cmd_size = 3;
                } else {
                    cmd[0] = static_cast<uint8_t>((take << 4) | (v & 0x0F));
                    cmd[1] = static_cast<uint8_t>(v >> 4);
                    cmd_size = 2;
                }
            }
            ++used_[nibble];
            item(true, cmd, cmd_size);
            remember(i, take);
            i += take;
        }
        finish_group();
        return out_;
    }

private:
    static size_t key(const uint8_t *p) {
        uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
        return static_cast<size_t>((v * 2654435761u) >> 20);
    }

    void remember(size_t start, size_t length) {
        for (size_t j = start; j < start + length; ++j) {
            if (j + 3 > size_) break;
            size_t k = key(&row_[j]);
            table_.position[k] = j;
            table_.stamp[k] = table_.generation;
        }
    }

    // Longest usable earlier match at i (distance 3..4098). A match may run into the bytes
    // it produces (distance below its length): periodic data, such as the same 8-byte
    // value in adjacent columns, compresses to one copy of the last period.
    size_t find_match(size_t i, size_t *distance) {
        if (i + 3 > size_) return 0;
        size_t k = key(&row_[i]);
        if (table_.stamp[k] != table_.generation) return 0;
        size_t p = table_.position[k];
        if (p >= i) return 0;
        size_t d = i - p;
        if (d < 3 || d > kMaxDistance) return 0;
        size_t limit = std::min(size_ - i, static_cast<size_t>(271));
        size_t length = 0;
        while (length < limit && row_[p + length] == row_[i + length]) ++length;
        if (length < 3) return 0;
        *distance = d;
        return length;
    }

    void choose_mixed(size_t run, size_t match_length, int *nibble, size_t *take) {
        int best_uses = 0;
        auto consider = [&](int candidate, size_t length) {
            if (*nibble < 0 || used_[candidate] < best_uses) {
                *nibble = candidate;
                *take = length;
                best_uses = used_[candidate];
            }
        };
        if (run >= 19) consider(1, run);
        if (run >= 3) consider(0, std::min<size_t>(run, 18));
        if (match_length >= 16) consider(2, match_length);
        for (size_t k = 3; k <= std::min<size_t>(match_length, 15); ++k) consider(static_cast<int>(k), k);
    }

    void item(bool command, const uint8_t *bytes, size_t size) {
        if (items_ == 16 || group_start_ == SIZE_MAX) {
            finish_group();
            group_start_ = out_.size();
            out_.push_back(0);
            out_.push_back(0);
            control_ = 0;
            items_ = 0;
        }
        if (command) control_ |= static_cast<uint16_t>(0x8000u >> items_);
        out_.insert(out_.end(), bytes, bytes + size);
        ++items_;
    }

    void finish_group() {
        if (group_start_ == SIZE_MAX) return;
        out_[group_start_] = static_cast<uint8_t>(control_ >> 8);
        out_[group_start_ + 1] = static_cast<uint8_t>(control_ & 0xFF);
    }

    const uint8_t *row_;
    size_t size_;
    bool mix_;
    std::vector<uint8_t> out_;
    size_t group_start_ = SIZE_MAX;
    uint16_t control_ = 0;
    int items_ = 0;
    std::array<int, 16> used_{};
    struct MatchTable {
        std::array<size_t, 4096> position{};
        std::array<uint32_t, 4096> stamp{};
        uint32_t generation = 0;
    };
    static thread_local MatchTable table_;
};

thread_local RdcEncoder::MatchTable RdcEncoder::table_;

}  // namespace

std::vector<uint8_t> rdc_compress(const uint8_t *row, size_t size, bool mix) {
    return RdcEncoder(row, size, mix).run();
}

}  // namespace sas7bdat_build
