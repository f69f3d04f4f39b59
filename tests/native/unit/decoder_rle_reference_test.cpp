// The RLE row decompressor against a plain reference decoder written here, byte by byte
// from the command table: hand-made commands at every length boundary, placed where the
// decompressor has plenty of room on both sides and where it has almost none, and
// pseudo-random command streams (valid, cut short, overlong, or plain noise). Return
// values and output bytes must agree; source and destination live in blocks of their
// exact size, so ASan sees any access outside them.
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

// The reference: one command at a time, one byte at a time, every bound checked before
// the bytes it guards are touched. Appends the expansion to `out`; -1 when a header or a
// copy runs past the input or the expansion would exceed `room`.
int64_t reference_rle(const Bytes &src, uint64_t room, Bytes *out) {
    out->clear();
    out->reserve(src.size());
    size_t at = 0;
    while (at < src.size()) {
        const unsigned control = src[at];
        const unsigned n = control & 0x0F;
        size_t header = 1;
        switch (control >> 4) {
            case 0x0: case 0x1: case 0x5: case 0x6: case 0x7: case 0xC: header = 2; break;
            case 0x4: header = 3; break;
            default: header = 1; break;
        }
        if (src.size() - at < header) return -1;
        const unsigned b1 = header >= 2 ? src[at + 1] : 0;
        const unsigned b2 = header >= 3 ? src[at + 2] : 0;
        at += header;
        bool copy = false;
        size_t length = 0;
        unsigned fill = 0;
        switch (control >> 4) {
            case 0x0: copy = true; length = n * 256 + b1 + 64; break;
            case 0x1: copy = true; length = n * 256 + b1 + 4160; break;
            case 0x2: copy = true; length = n + 96; break;
            case 0x3: continue;  // one byte skipped
            case 0x4: length = n * 256 + b1 + 18; fill = b2; break;
            case 0x5: length = n * 256 + b1 + 17; fill = 0x40; break;
            case 0x6: length = n * 256 + b1 + 17; fill = 0x20; break;
            case 0x7: length = n * 256 + b1 + 17; fill = 0x00; break;
            case 0x8: copy = true; length = n + 1; break;
            case 0x9: copy = true; length = n + 17; break;
            case 0xA: copy = true; length = n + 33; break;
            case 0xB: copy = true; length = n + 49; break;
            case 0xC: length = n + 3; fill = b1; break;
            case 0xD: length = n + 2; fill = 0x40; break;
            case 0xE: length = n + 2; fill = 0x20; break;
            case 0xF: length = n + 2; fill = 0x00; break;
        }
        if (out->size() + length > room) return -1;
        if (copy) {
            if (src.size() - at < length) return -1;
            out->insert(out->end(), src.begin() + (long)at, src.begin() + (long)(at + length));
            at += length;
        } else {
            out->insert(out->end(), length, (unsigned char)fill);
        }
    }
    return (int64_t)out->size();
}

int64_t expect_same_as_reference(const Bytes &src, uint64_t room) {
    return decompress_reference::expect_same(sas_rle_decompress, reference_rle, src, room);
}

// Bytes that differ from their neighbours, so that a copy from the wrong place shows.
Bytes literal_bytes(size_t n, unsigned seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = (unsigned char)(seed * 31 + i * 7 + 1);
    return out;
}

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One command with its data, and how long it expands.
struct Command {
    std::string what;
    Bytes bytes;
    size_t expands_to;
};

Command copy_command(unsigned nibble, unsigned n, unsigned b1) {
    const bool two_bytes = nibble <= 1;
    size_t length = 0;
    switch (nibble) {
        case 0x0: length = n * 256 + b1 + 64; break;
        case 0x1: length = n * 256 + b1 + 4160; break;
        case 0x2: length = n + 96; break;
        case 0x8: length = n + 1; break;
        case 0x9: length = n + 17; break;
        case 0xA: length = n + 33; break;
        case 0xB: length = n + 49; break;
    }
    Bytes bytes = {(unsigned char)(nibble << 4 | n)};
    if (two_bytes) bytes.push_back((unsigned char)b1);
    return {"copy " + std::to_string(nibble) + " of " + std::to_string(length),
            concat(bytes, literal_bytes(length, nibble + n)), length};
}

Command fill_command(unsigned nibble, unsigned n, unsigned b1, unsigned char fill) {
    size_t length = 0;
    Bytes bytes = {(unsigned char)(nibble << 4 | n)};
    switch (nibble) {
        case 0x4: length = n * 256 + b1 + 18; bytes.push_back((unsigned char)b1); bytes.push_back(fill); break;
        case 0x5: case 0x6: case 0x7: length = n * 256 + b1 + 17; bytes.push_back((unsigned char)b1); break;
        case 0xC: length = n + 3; bytes.push_back(fill); break;
        default: length = n + 2; break;
    }
    return {"fill " + std::to_string(nibble) + " of " + std::to_string(length), bytes, length};
}

// Every command kind at the shortest and longest length of its form, and at the lengths
// around 16, 32 and 64 bytes where a decompressor may switch between block sizes.
std::vector<Command> boundary_commands() {
    std::vector<Command> commands;
    for (unsigned nibble : {0x8u, 0x9u, 0xAu, 0xBu, 0x2u}) {
        for (unsigned n : {0u, 1u, 14u, 15u}) commands.push_back(copy_command(nibble, n, 0));
    }
    for (unsigned b1 : {0u, 1u, 255u}) commands.push_back(copy_command(0x0, 0, b1));
    commands.push_back(copy_command(0x0, 15, 255));
    commands.push_back(copy_command(0x1, 0, 0));
    commands.push_back(copy_command(0x1, 15, 255));
    for (unsigned nibble : {0xCu, 0xDu, 0xEu, 0xFu}) {
        for (unsigned n : {0u, 1u, 13u, 14u, 15u}) commands.push_back(fill_command(nibble, n, 0, '*'));
    }
    for (unsigned nibble : {0x4u, 0x5u, 0x6u, 0x7u}) {
        for (unsigned b1 : {0u, 1u, 14u, 15u, 16u, 46u, 47u, 255u}) {
            commands.push_back(fill_command(nibble, 0, b1, '#'));
        }
        commands.push_back(fill_command(nibble, 15, 255, '#'));
    }
    commands.push_back({"skipped byte", {0x3F}, 0});
    return commands;
}

TEST(DecoderRleReference, EveryCommandAtItsBoundariesInEveryPlace) {
    // A long stretch of mixed commands before and after, so that the command is met
    // both with ample room and near either end of the input or the output.
    Bytes lead;
    for (unsigned i = 0; i < 12; i++) {
        lead = concat(lead, copy_command(0x8, i % 8, 0).bytes);
        lead = concat(lead, fill_command(0xF, i % 5, 0, 0).bytes);
    }
    Bytes lead_out;
    const size_t lead_length = (size_t)reference_rle(lead, UINT64_MAX, &lead_out);
    const Bytes tail = concat(copy_command(0xB, 15, 0).bytes, fill_command(0x6, 0, 40, 0).bytes);
    const size_t tail_length = 64 + 57;

    for (const Command &command : boundary_commands()) {
        SCOPED_TRACE(command.what);
        const struct {
            const char *where;
            Bytes input;
            size_t expands_to;
        } places[] = {
            {"alone", command.bytes, command.expands_to},
            {"after others", concat(lead, command.bytes), lead_length + command.expands_to},
            {"before others", concat(command.bytes, tail), command.expands_to + tail_length},
            {"between others", concat(concat(lead, command.bytes), tail),
             lead_length + command.expands_to + tail_length},
        };
        for (const auto &place : places) {
            SCOPED_TRACE(place.where);
            const uint64_t exact = place.expands_to;
            // The output exactly filled, one byte short of room, and with room to spare.
            EXPECT_EQ(expect_same_as_reference(place.input, exact), (int64_t)exact);
            if (exact > 0) {
                EXPECT_EQ(expect_same_as_reference(place.input, exact - 1), -1);
            }
            expect_same_as_reference(place.input, exact + 1);
            expect_same_as_reference(place.input, exact + 100);
            // The input cut inside the command's header and inside its copied bytes.
            for (size_t cut = 1; cut <= 4 && cut <= place.input.size(); cut++) {
                const Bytes cut_short(place.input.begin(), place.input.end() - cut);
                expect_same_as_reference(cut_short, exact);
            }
        }
    }
}

TEST(DecoderRleReference, HandMadeStreams) {
    const struct {
        const char *what;
        Bytes input;
        uint64_t room;
        int64_t expected;
    } cases[] = {
        {"empty input", {}, 0, 0},
        {"empty input with room", {}, 64, 0},
        {"skipped bytes only", {0x30, 0x31, 0x3F}, 0, 0},
        {"header cut short: copy 0 lacks b1", {0x00}, 1000, -1},
        {"header cut short: copy 1 lacks b1", {0x10}, 100000, -1},
        {"header cut short: fill 4 lacks its fill byte", {0x40, 0x05}, 100, -1},
        {"header cut short: fill 4 lacks b1", {0x40}, 100, -1},
        {"header cut short: fill C lacks its byte", {0xC0}, 100, -1},
        {"copy source one byte short", concat({0x87}, literal_bytes(7, 1)), 100, -1},
        {"copy source exact", concat({0x87}, literal_bytes(8, 1)), 8, 8},
        {"copy one byte over the room", concat({0x87}, literal_bytes(8, 1)), 7, -1},
        {"fill exactly to the room after a copy", concat(concat({0x82}, literal_bytes(3, 2)), {0xF3}), 8, 8},
        {"fill one byte over the room after a copy", concat(concat({0x82}, literal_bytes(3, 2)), {0xF3}), 7, -1},
        {"long fill over a small room", {0x7F, 0xFF}, 64, -1},
        {"long copy over a small room", concat({0x00, 0x00}, literal_bytes(64, 3)), 63, -1},
        {"copy into no room", {0x80, 0x41}, 0, -1},
        {"skipped byte into no room", {0x30}, 0, 0},
        {"F0 fills two zeros", {0xF0}, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expect_same_as_reference(c.input, c.room), c.expected);
    }
}

// A random stream of whole commands, most of them short as in real rows, some long.
Bytes random_commands(std::mt19937_64 &random, size_t count) {
    Bytes stream;
    for (size_t i = 0; i < count; i++) {
        const unsigned nibble = (unsigned)(random() % 16);
        // Extreme nibbles and second bytes are picked more often than their share.
        const unsigned n = random() % 3 == 0 ? (random() % 2 ? 15 : 0) : (unsigned)(random() % 16);
        const unsigned b1 = random() % 3 == 0 ? (random() % 2 ? 255 : 0) : (unsigned)(random() % 256);
        // The forms whose nibble counts 256 bytes are kept mostly to their first 512.
        const unsigned n_long = random() % 8 == 0 ? n : n % 2;
        Command command;
        switch (nibble) {
            case 0x0: command = copy_command(nibble, n_long, b1); break;
            case 0x1: command = random() % 4 == 0 ? copy_command(0x1, n_long, b1) : copy_command(0x8, n, 0); break;
            case 0x2: case 0x8: case 0x9: case 0xA: case 0xB: command = copy_command(nibble, n, b1); break;
            case 0x3: command = {"skip", {(unsigned char)(0x30 | n)}, 0}; break;
            case 0x4: case 0x5: case 0x6: case 0x7:
                command = fill_command(nibble, n_long, b1, (unsigned char)random());
                break;
            default: command = fill_command(nibble, n, b1, (unsigned char)random()); break;
        }
        stream.insert(stream.end(), command.bytes.begin(), command.bytes.end());
    }
    return stream;
}

TEST(DecoderRleReference, RandomStreamsFromAFixedSeed) {
    decompress_reference::expect_random_streams_agree(sas_rle_decompress, reference_rle, 20261216,
                                                      [](std::mt19937_64 &random) {
                                                          return random_commands(random, 1 + random() % 32);
                                                      });
}

}  // namespace
