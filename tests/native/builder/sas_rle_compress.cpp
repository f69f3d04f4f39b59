// RLE row compression as SAS writes it (compression text "SASYZCRL"): control bytes whose
// high nibble selects a copy of literal bytes, a fill with one byte, or a skipped byte.
//
// Normal mode picks the shortest command for every literal stretch and every run. Mix
// mode spreads the data over every command nibble wherever the data allows it: a skipped
// byte (0x3_) starts every row, literal stretches are cut into pieces for the least-used
// copy command that applies, runs go to the least-used fill command that applies.
#include "sas7bdat_builder.h"

#include <array>
#include <stdexcept>

namespace sas7bdat_build {
namespace {

struct CommandRange {
    int nibble;
    size_t min_length;
    size_t max_length;
};

// Copy commands, longest first so that mix mode reaches the long ones while data remains.
const std::array<CommandRange, 7> kCopies = {{
    {1, 4160, 8255}, {0, 64, 4159}, {2, 96, 111}, {11, 49, 64}, {10, 33, 48}, {9, 17, 32}, {8, 1, 16},
}};

class RleEncoder {
public:
    RleEncoder(const uint8_t *row, size_t size, bool mix) : row_(row), size_(size), mix_(mix) {}

    std::vector<uint8_t> run() {
        if (mix_) {
            out_.push_back(0x30);
            ++used_[3];
        }
        size_t literal_start = 0;
        size_t i = 0;
        while (i < size_) {
            size_t run = 1;
            while (i + run < size_ && row_[i + run] == row_[i]) ++run;
            const size_t min_fill = is_special(row_[i]) ? 2 : 3;
            if (run >= min_fill) {
                literal(literal_start, i - literal_start);
                fill(row_[i], run, i);
                literal_start = i + run;
            }
            i += run;
        }
        literal(literal_start, size_ - literal_start);
        return out_;
    }

private:
    static bool is_special(uint8_t b) { return b == 0x40 || b == 0x20 || b == 0x00; }

    void copy_command(int nibble, const uint8_t *data, size_t length) {
        switch (nibble) {
        case 0: {
            size_t v = length - 64;
            out_.push_back(static_cast<uint8_t>(v >> 8));
            out_.push_back(static_cast<uint8_t>(v & 0xFF));
            break;
        }
        case 1: {
            size_t v = length - 4160;
            out_.push_back(static_cast<uint8_t>(0x10 | (v >> 8)));
            out_.push_back(static_cast<uint8_t>(v & 0xFF));
            break;
        }
        case 2: out_.push_back(static_cast<uint8_t>(0x20 | (length - 96))); break;
        case 8: out_.push_back(static_cast<uint8_t>(0x80 | (length - 1))); break;
        case 9: out_.push_back(static_cast<uint8_t>(0x90 | (length - 17))); break;
        case 10: out_.push_back(static_cast<uint8_t>(0xA0 | (length - 33))); break;
        case 11: out_.push_back(static_cast<uint8_t>(0xB0 | (length - 49))); break;
        default: throw std::logic_error("RLE: not a copy command");
        }
        out_.insert(out_.end(), data, data + length);
        ++used_[nibble];
    }

    void literal(size_t start, size_t length) {
        while (length > 0) {
            int nibble = -1;
            size_t take = 0;
            if (mix_) {
                int best_uses = 0;
                for (const CommandRange &c : kCopies) {
                    if (c.min_length > length) continue;
                    if (nibble < 0 || used_[c.nibble] < best_uses) {
                        nibble = c.nibble;
                        best_uses = used_[c.nibble];
                        // Long copies take their minimum so that the rest feeds the others.
                        take = (c.nibble == 0 || c.nibble == 1 || c.nibble == 2)
                                   ? c.min_length
                                   : std::min(length, c.max_length);
                    }
                }
            } else {
                for (const CommandRange &c : kCopies) {
                    if (c.nibble == 2) continue;  // command 0 covers 96..111 as well
                    if (c.min_length <= length) {
                        nibble = c.nibble;
                        take = std::min(length, c.max_length);
                        break;
                    }
                }
            }
            copy_command(nibble, row_ + start, take);
            start += take;
            length -= take;
        }
    }

    // A run of `length` bytes b, starting at `start` in the row.
    void fill(uint8_t b, size_t length, size_t start) {
        const bool special = is_special(b);
        const int short_nibble = b == 0x40 ? 13 : b == 0x20 ? 14 : 15;
        const int long_nibble = b == 0x40 ? 5 : b == 0x20 ? 6 : 7;
        std::vector<CommandRange> options;
        if (special) {
            options.push_back({short_nibble, 2, 17});
            options.push_back({long_nibble, 17, 4112});
        }
        if (!special || mix_) {
            options.push_back({12, 3, 18});
            options.push_back({4, 18, 4113});
        }
        size_t done = 0;
        while (done < length) {
            const size_t rest = length - done;
            int nibble = -1;
            size_t take = 0;
            int best_uses = 0;
            for (const CommandRange &c : options) {
                if (c.min_length > rest) continue;
                if (mix_) {
                    if (nibble < 0 || used_[c.nibble] < best_uses) {
                        nibble = c.nibble;
                        best_uses = used_[c.nibble];
                        take = std::min(rest, c.max_length);
                    }
                } else if (nibble < 0 || rest > options[0].max_length) {
                    // The short form when it covers the rest, else the long form.
                    nibble = c.nibble;
                    take = std::min(rest, c.max_length);
                }
            }
            if (nibble < 0) {
                literal(start + done, rest);
                return;
            }
            fill_command(nibble, b, take);
            done += take;
        }
    }

    void fill_command(int nibble, uint8_t b, size_t length) {
        switch (nibble) {
        case 4: {
            size_t v = length - 18;
            out_.push_back(static_cast<uint8_t>(0x40 | (v >> 8)));
            out_.push_back(static_cast<uint8_t>(v & 0xFF));
            out_.push_back(b);
            break;
        }
        case 5:
        case 6:
        case 7: {
            size_t v = length - 17;
            out_.push_back(static_cast<uint8_t>((nibble << 4) | (v >> 8)));
            out_.push_back(static_cast<uint8_t>(v & 0xFF));
            break;
        }
        case 12:
            out_.push_back(static_cast<uint8_t>(0xC0 | (length - 3)));
            out_.push_back(b);
            break;
        case 13:
        case 14:
        case 15: out_.push_back(static_cast<uint8_t>((nibble << 4) | (length - 2))); break;
        default: throw std::logic_error("RLE: not a fill command");
        }
        ++used_[nibble];
    }

    const uint8_t *row_;
    size_t size_;
    bool mix_;
    std::vector<uint8_t> out_;
    std::array<int, 16> used_{};
};

}  // namespace

std::vector<uint8_t> rle_compress(const uint8_t *row, size_t size, bool mix) {
    return RleEncoder(row, size, mix).run();
}

}  // namespace sas7bdat_build
