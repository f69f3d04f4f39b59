#!/usr/bin/env python3
"""Generates src/parser/vq_charset_tables.cpp: the built-in decoding tables that serve
the character sets a platform's iconv does not know (glibc lacks the Mac and some IBM
code pages, Windows' libiconv others).

It also writes R/builtin-charsets.R, the same names for the R side's check of an
`encoding` argument.

Run once from the repository root:  python3 tools/charset/generate-tables.py
The output is committed; a build never runs this script.

Needs (Debian package names):
  - perl with Encode (perl, libperl5.36; Encode 3.17 was used): the ISO-8859, Windows,
    DOS and Mac single-byte tables (Encode::Byte, built from the Unicode consortium's
    vendor mapping files);
  - uconv from ICU (icu-devtools; ICU 72.1 was used): CP720, CP921, CP922 and CP1129,
    which Encode lacks (ICU's ibm-720, ibm-921, ibm-922, ibm-1129 tables);
  - java with the jdk.charsets module (openjdk-17-jre-headless; 17.0.15 was used):
    MACUKRAINE (x-MacUkraine; Encode's MacUkrainian decodes no single byte), and the
    double-byte CP942 (the JDK's x-IBM942C, IBM-942 with ASCII at 0x5C and 0x7E) and
    CP1381 (x-IBM1381), enumerated by DumpCharset.java next to this script.

Bytes 0x00-0x7F that a source leaves unmapped or maps to another control character
map to themselves: Apple's tables leave DEL out and give the ASCII range of MacArabic
and MacHebrew only with direction marks, and ICU's IBM tables rotate 0x1A, 0x1C and
0x7F; the ASCII range is ASCII in all of these character sets. A source's own
non-control character below 0x80 (CP864's 0x25, the Arabic percent sign) stays.

Each table maps every byte (and every lead/trail pair) to one Unicode code point; a byte
or pair the source does not map stays unmapped, which the converter reports as an
invalid sequence, as iconv does.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUTPUT = os.path.join(ROOT, "src", "parser", "vq_charset_tables.cpp")
R_OUTPUT = os.path.join(ROOT, "R", "builtin-charsets.R")

UNMAPPED = 0xFFFF
LEAD = 0xFFFE
TRAIL_FIRST = 0x40

# Name in the SAS header table -> (source, the source's name for it).
SINGLE_BYTE = [
    ("US-ASCII", "perl", "ascii"),
    *[("ISO-8859-%d" % n, "perl", "iso-8859-%d" % n) for n in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15)],
    *[("CP%d" % n, "perl", "cp%d" % n)
      for n in (437, 737, 775, 850, 852, 857, 858, 860, 862, 863, 864, 865, 866, 869, 874)],
    *[("WINDOWS-%d" % n, "perl", "cp%d" % n) for n in range(1250, 1259)],
    ("CP720", "icu", "ibm-720"),
    ("CP921", "icu", "ibm-921"),
    ("CP922", "icu", "ibm-922"),
    ("CP1129", "icu", "ibm-1129"),
    ("MACROMAN", "perl", "MacRoman"),
    ("MACARABIC", "perl", "MacArabic"),
    ("MACHEBREW", "perl", "MacHebrew"),
    ("MACGREEK", "perl", "MacGreek"),
    ("MACTHAI", "perl", "MacThai"),
    ("MACTURKISH", "perl", "MacTurkish"),
    ("MACUKRAINE", "java", "x-MacUkraine"),
    ("MACICELAND", "perl", "MacIcelandic"),
    ("MACCROATIAN", "perl", "MacCroatian"),
    ("MACCYRILLIC", "perl", "MacCyrillic"),
    ("MACROMANIA", "perl", "MacRomanian"),
]
DOUBLE_BYTE = [
    ("CP942", "java", "x-IBM942C"),
    ("CP1381", "java", "x-IBM1381"),
]

PERL_DUMP = r'''
use Encode;
my $enc = find_encoding($ARGV[0]) or die "Encode does not know $ARGV[0]\n";
for my $b (0 .. 255) {
    my $bytes = chr($b);
    my $text = eval { $enc->decode($bytes, Encode::FB_CROAK) };
    if (defined $text && length($text) == 1) { printf "%04X\n", ord($text) } else { print "-\n" }
}
'''


def perl_table(name):
    out = subprocess.run(["perl", "-e", PERL_DUMP, name], check=True, capture_output=True, text=True).stdout
    lines = out.split()
    assert len(lines) == 256, name
    return [UNMAPPED if v == "-" else int(v, 16) for v in lines]


def icu_table(name):
    table = []
    for b in range(256):
        run = subprocess.run(["uconv", "-f", name, "-t", "UTF-32BE", "--from-callback", "stop"],
                             input=bytes([b]), capture_output=True)
        if run.returncode != 0 or len(run.stdout) != 4:
            table.append(UNMAPPED)
        else:
            table.append(int.from_bytes(run.stdout, "big"))
    return table


def java_table(name):
    out = subprocess.run(["java", os.path.join(HERE, "DumpCharset.java"), name],
                         check=True, capture_output=True, text=True).stdout
    single = [UNMAPPED] * 256
    pairs = {}
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        seq, cp = line.split("\t")
        cp = int(cp, 16)
        if len(seq) == 2:
            single[int(seq, 16)] = cp
        else:
            lead, trail = int(seq[:2], 16), int(seq[2:], 16)
            assert trail >= TRAIL_FIRST, (name, seq)
            pairs.setdefault(lead, [UNMAPPED] * (256 - TRAIL_FIRST))[trail - TRAIL_FIRST] = cp
    for lead in pairs:
        assert single[lead] == UNMAPPED, (name, lead)
        single[lead] = LEAD
    return single, pairs


def ascii_range_as_itself(table):
    for b in range(0x80):
        if table[b] == UNMAPPED or (table[b] != b and (table[b] < 0x20 or table[b] == 0x7F)):
            table[b] = b
    return table


def version(command):
    return subprocess.run(command, capture_output=True, text=True).stdout.strip().splitlines()[0]


def check_code_points(name, values):
    for v in values:
        assert v in (UNMAPPED, LEAD) or (v < 0xD800 or 0xE000 <= v < 0xFFFE), (name, hex(v))


def rows_of(values, per_line=8):
    for i in range(0, len(values), per_line):
        yield "    " + " ".join("0x%04X," % v for v in values[i:i + per_line])


def main():
    sources = {
        "perl": "Perl Encode " + version(["perl", "-MEncode", "-e", "print $Encode::VERSION"]),
        "icu": version(["uconv", "--version"]),
        "java": "OpenJDK " + subprocess.run(["java", "-version"], capture_output=True, text=True).stderr.split('"')[1],
    }
    out = []
    out.append("// Generated by tools/charset/generate-tables.py; do not edit. Decoding tables of the")
    out.append("// character sets served without iconv. 0xFFFF: unmapped; 0xFFFE: lead byte of a pair.")
    out.append("// Sources: " + "; ".join(sources[k] for k in ("perl", "icu", "java")) + ".")
    out.append('#include "vq_charset_fallback.h"')
    out.append("")
    singles = []
    for sas_name, source, source_name in SINGLE_BYTE:
        if source == "perl":
            table = perl_table(source_name)
        elif source == "icu":
            table = icu_table(source_name)
        else:
            table, pairs = java_table(source_name)
            assert not pairs, sas_name
        table = ascii_range_as_itself(table)
        check_code_points(sas_name, table)
        ident = "single_" + sas_name.lower().replace("-", "_")
        out.append("// %s: %s %s" % (sas_name, sources[source], source_name))
        out.append("static const uint16_t %s[256] = {" % ident)
        out.extend(rows_of(table))
        out.append("};")
        singles.append((sas_name, ident))
    doubles = []
    for sas_name, source, source_name in DOUBLE_BYTE:
        single, pairs = java_table(source_name)
        check_code_points(sas_name, single)
        ident = "double_" + sas_name.lower().replace("-", "_")
        out.append("// %s: %s %s" % (sas_name, sources[source], source_name))
        out.append("static const uint16_t %s_single[256] = {" % ident)
        out.extend(rows_of(single))
        out.append("};")
        leads = sorted(pairs)
        out.append("static const uint16_t %s_pairs[%d][VQ_CHARSET_TRAILS] = {" % (ident, len(leads)))
        for lead in leads:
            check_code_points(sas_name, pairs[lead])
            out.append("    {  // lead 0x%02X" % lead)
            out.extend("    " + row for row in rows_of(pairs[lead]))
            out.append("    },")
        out.append("};")
        index = [0xFF] * 256
        for k, lead in enumerate(leads):
            index[lead] = k
        out.append("static const uint8_t %s_rows[256] = {" % ident)
        for i in range(0, 256, 16):
            out.append("    " + " ".join("%d," % v for v in index[i:i + 16]))
        out.append("};")
        doubles.append((sas_name, ident))
    out.append("")
    out.append("const vq_charset_table vq_charset_tables[] = {")
    for sas_name, ident in singles:
        out.append('    {"%s", %s, NULL, NULL},' % (sas_name, ident))
    for sas_name, ident in doubles:
        out.append('    {"%s", %s_single, %s_rows, %s_pairs},' % (sas_name, ident, ident, ident))
    out.append("};")
    out.append("const size_t vq_charset_table_count = sizeof vq_charset_tables / sizeof vq_charset_tables[0];")
    with open(OUTPUT, "w") as f:
        f.write("\n".join(out) + "\n")
    names = [name for name, _ in singles + doubles]
    r = ["# Generated by tools/charset/generate-tables.py; do not edit. The character sets the",
         "# native library reads through its own tables when the platform's iconv lacks them.",
         "builtin_charsets <- c("]
    for i in range(0, len(names), 5):
        chunk = ", ".join('"%s"' % n for n in names[i:i + 5])
        r.append("  " + chunk + ("," if i + 5 < len(names) else ""))
    r.append(")")
    with open(R_OUTPUT, "w") as f:
        f.write("\n".join(r) + "\n")
    print("wrote", OUTPUT, "with", len(singles), "single-byte and", len(doubles), "double-byte tables")


if __name__ == "__main__":
    sys.exit(main())
