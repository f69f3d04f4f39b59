// The RDC row decompressor against a plain reference decoder written here, one control
// bit and one byte at a time: every item kind at its length and distance boundaries,
// placed where the decompressor has plenty of room on both sides and where it has almost
// none, and pseudo-random item streams (valid, cut short, reaching too far back, or plain
// noise). Return values and output bytes must agree; source and destination live in
// blocks of their exact size, so ASan sees any access outside them.
#include "sas7bdat.h"
#include "decompress_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using decompress_reference::Bytes;

// The reference. -1 when a command's header runs past the input, a copy reaches before
// the start of the output, or the expansion would exceed `room`; a literal due past the
// end of the input ends the row.
int64_t reference_rdc(const Bytes &src, uint64_t room, Bytes *out) {
    out->clear();
    size_t at = 0;
    while (src.size() - at >= 2) {
        const unsigned control = (unsigned)src[at] << 8 | src[at + 1];
        at += 2;
        for (int item = 15; item >= 0; item--) {
            if (!(control >> item & 1)) {
                if (at >= src.size()) return (int64_t)out->size();
                if (out->size() >= room) return -1;
                out->push_back(src[at++]);
                continue;
            }
            if (src.size() - at < 2) return -1;
            const unsigned kind = src[at] >> 4, n = src[at] & 0x0F;
            if ((kind == 1 || kind == 2) && src.size() - at < 3) return -1;
            const unsigned b1 = src[at + 1];
            if (kind <= 1) {
                const size_t length = kind == 0 ? n + 3 : n + b1 * 16 + 19;
                const unsigned char value = kind == 0 ? src[at + 1] : src[at + 2];
                at += kind == 0 ? 2 : 3;
                if (out->size() + length > room) return -1;
                out->insert(out->end(), length, value);
            } else {
                const size_t distance = n + b1 * 16 + 3;
                const size_t length = kind == 2 ? src[at + 2] + 16u : kind;
                at += kind == 2 ? 3 : 2;
                if (out->size() < distance || out->size() + length > room) return -1;
                for (size_t k = 0; k < length; k++) out->push_back((*out)[out->size() - distance]);
            }
        }
    }
    return (int64_t)out->size();
}

int64_t expect_same_as_reference(const Bytes &src, uint64_t room) {
    return decompress_reference::expect_same(sas_rdc_decompress, reference_rdc, src, room);
}

// One item: a literal byte (`command` false, one byte) or a command with its header.
struct Item {
    bool command;
    Bytes bytes;
};

// Packs items into control words of 16 items each, as a row stores them.
Bytes pack(const std::vector<Item> &items) {
    Bytes stream;
    for (size_t first = 0; first < items.size(); first += 16) {
        unsigned control = 0;
        Bytes body;
        for (size_t k = first; k < items.size() && k < first + 16; k++) {
            if (items[k].command) control |= 0x8000u >> (k - first);
            body.insert(body.end(), items[k].bytes.begin(), items[k].bytes.end());
        }
        stream.push_back((unsigned char)(control >> 8));
        stream.push_back((unsigned char)control);
        stream.insert(stream.end(), body.begin(), body.end());
    }
    return stream;
}

// Literal bytes that differ from their neighbours, so that a copy from the wrong place
// shows.
void add_literals(std::vector<Item> &items, size_t n, unsigned seed) {
    for (size_t i = 0; i < n; i++) items.push_back({false, {(unsigned char)(seed * 31 + i * 7 + 1)}});
}

Item short_run(unsigned n, unsigned char value) { return {true, {(unsigned char)n, value}}; }
Item long_run(unsigned n, unsigned b1, unsigned char value) {
    return {true, {(unsigned char)(0x10 | n), (unsigned char)b1, value}};
}
// A copy from `distance` bytes back (3 to 4098) of `length` bytes: 3 to 15 as a short
// copy, 16 to 271 as a long one.
Item copy_back(size_t distance, size_t length) {
    const unsigned d = (unsigned)(distance - 3);
    if (length >= 16) return {true, {(unsigned char)(0x20 | (d & 0x0F)), (unsigned char)(d >> 4), (unsigned char)(length - 16)}};
    return {true, {(unsigned char)(length << 4 | (d & 0x0F)), (unsigned char)(d >> 4)}};
}

// Every item kind at its shortest and longest length and at the distances around 8 and
// 16 bytes, where a decompressor may switch between word moves and an exact copy.
std::vector<std::pair<std::string, Item>> boundary_items() {
    std::vector<std::pair<std::string, Item>> items;
    for (unsigned n : {0u, 1u, 13u, 14u, 15u}) items.push_back({"short run " + std::to_string(n + 3), short_run(n, '*')});
    for (unsigned b1 : {0u, 1u, 255u}) {
        items.push_back({"long run " + std::to_string(b1 * 16 + 19), long_run(0, b1, '#')});
    }
    items.push_back({"longest run", long_run(15, 255, '#')});
    for (size_t distance : {3u, 4u, 7u, 8u, 9u, 14u, 15u, 16u, 17u, 31u, 32u, 100u}) {
        for (size_t length : {3u, 4u, 8u, 14u, 15u, 16u, 17u, 100u, 271u}) {
            items.push_back({"copy of " + std::to_string(length) + " from " + std::to_string(distance) + " back",
                             copy_back(distance, length)});
        }
    }
    return items;
}

TEST(DecoderRdcReference, EveryItemAtItsBoundariesInEveryPlace) {
    // 120 literal bytes ahead (so that every copy above reaches written output), some
    // runs and copies among them, and a tail of mixed items after the item under test.
    std::vector<Item> lead;
    for (unsigned i = 0; i < 8; i++) {
        add_literals(lead, 13 + i, i);
        lead.push_back(short_run(i, (unsigned char)('a' + i)));
    }
    std::vector<Item> tail;
    add_literals(tail, 5, 99);
    tail.push_back(copy_back(20, 15));
    tail.push_back(short_run(2, '-'));
    add_literals(tail, 20, 98);

    for (const auto &named : boundary_items()) {
        SCOPED_TRACE(named.first);
        // Shifted by 0 to 15 literals, so that the item is met at every bit of a word.
        for (size_t shift = 0; shift < 16; shift++) {
            SCOPED_TRACE("after " + std::to_string(shift) + " more literals");
            std::vector<Item> items = lead;
            add_literals(items, shift, 7);
            std::vector<Item> alone = items;
            alone.push_back(named.second);
            std::vector<Item> between = alone;
            between.insert(between.end(), tail.begin(), tail.end());
            for (const std::vector<Item> *place : {&alone, &between}) {
                const Bytes input = pack(*place);
                Bytes full;
                const int64_t exact = reference_rdc(input, UINT64_MAX, &full);
                ASSERT_GT(exact, 0);
                // The output exactly filled, one byte short, and with room to spare.
                EXPECT_EQ(expect_same_as_reference(input, (uint64_t)exact), exact);
                EXPECT_EQ(expect_same_as_reference(input, (uint64_t)exact - 1), -1);
                expect_same_as_reference(input, (uint64_t)exact + 1);
                expect_same_as_reference(input, (uint64_t)exact + 100);
                // The input cut inside the last items.
                for (size_t cut = 1; cut <= 4; cut++) {
                    expect_same_as_reference(Bytes(input.begin(), input.end() - (long)cut), (uint64_t)exact);
                }
            }
        }
    }
}

TEST(DecoderRdcReference, CopiesThatReachBeforeTheOutput) {
    for (size_t written : {2u, 15u, 16u, 40u}) {
        for (size_t distance : {3u, 16u, 17u, 41u}) {
            for (size_t length : {3u, 15u, 16u}) {
                std::vector<Item> items;
                add_literals(items, written, 3);
                items.push_back(copy_back(distance, length));
                add_literals(items, 40, 4);
                SCOPED_TRACE(std::to_string(written) + " written, copy of " + std::to_string(length) + " from " +
                             std::to_string(distance) + " back");
                const int64_t result = expect_same_as_reference(pack(items), 4096);
                EXPECT_EQ(result < 0, distance > written);
            }
        }
    }
}

// A random stream of items, most of them literals and short copies as in real rows;
// copies mostly reach written output, a few reach further.
Bytes random_items(std::mt19937_64 &random, size_t count) {
    std::vector<Item> items;
    size_t written = 0;
    for (size_t i = 0; i < count; i++) {
        const unsigned pick = (unsigned)(random() % 10);
        if (pick < 4) {
            const size_t n = 1 + random() % 20;
            add_literals(items, n, (unsigned)random());
            written += n;
        } else if (pick < 6) {
            const unsigned n = (unsigned)(random() % 16);
            items.push_back(short_run(n, (unsigned char)random()));
            written += n + 3;
        } else if (pick == 6) {
            const unsigned n = (unsigned)(random() % 16), b1 = (unsigned)(random() % 4);
            items.push_back(long_run(n, b1, (unsigned char)random()));
            written += n + b1 * 16 + 19;
        } else {
            const size_t length = random() % 4 == 0 ? 16 + random() % 256 : 3 + random() % 13;
            size_t distance = 3 + random() % (random() % 2 ? 16 : 64);
            if (distance > written && random() % 8 != 0 && written >= 3) distance = 3 + random() % (written - 2);
            items.push_back(copy_back(distance, length));
            written += length;
        }
    }
    return pack(items);
}

TEST(DecoderRdcReference, RandomStreamsFromAFixedSeed) {
    decompress_reference::expect_random_streams_agree(sas_rdc_decompress, reference_rdc, 20261217,
                                                      [](std::mt19937_64 &random) {
                                                          return random_items(random, 1 + random() % 48);
                                                      });
}

}  // namespace
