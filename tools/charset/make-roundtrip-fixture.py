#!/usr/bin/env python3
"""Writes tests/native/fixtures/charset_roundtrip.json: non-ASCII texts and their bytes
in a few character sets of every family, encoded by tools independent of the decoder's
iconv and of its built-in tables (which come from Perl Encode, ICU and the JDK):
Python's codecs, or ICU's uconv where Python lacks the set (CP942, EUC-TW, MACUKRAINE).
CP1381 texts use GB2312 characters only, whose bytes CP1381 shares with GB2312.

Run once from the repository root: python3 tools/charset/make-roundtrip-fixture.py
Needs python3 (3.11 was used) and uconv (icu-devtools; ICU 72.1 was used).
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUTPUT = os.path.join(ROOT, "tests", "native", "fixtures", "charset_roundtrip.json")

# SAS charset code, the name in the header's table, how to encode, text.
CASES = [
    (60, "WINDOWS-1250", "py:cp1250", "Żółć gęślą jaźń"),
    (61, "WINDOWS-1251", "py:cp1251", "Съешь же ещё"),
    (63, "WINDOWS-1253", "py:cp1253", "Καλημέρα κόσμε"),
    (66, "WINDOWS-1256", "py:cp1256", "مرحبا بالعالم"),
    (67, "WINDOWS-1257", "py:cp1257", "Ąčęėįšųūž Rīga"),
    (30, "ISO-8859-2", "py:iso8859_2", "Příliš žluťoučký kůň"),
    (33, "ISO-8859-5", "py:iso8859_5", "Привет мир"),
    (35, "ISO-8859-7", "py:iso8859_7", "Ελληνικά"),
    (40, "ISO-8859-15", "py:iso8859_15", "Œuvre à 5 €"),
    (41, "CP437", "py:cp437", "Çüé ½ ░▒▓ ß"),
    (49, "CP866", "py:cp866", "Привет"),
    (55, "CP720", "py:cp720", "مرحبا"),
    (69, "MACROMAN", "py:mac_roman", "Café crème ƒ ∞ €"),
    (163, "MACICELAND", "py:mac_iceland", "Þórður Ægir ð"),
    (245, "MACCROATIAN", "py:mac_croatian", "Čćđšž Đ"),
    (75, "MACTURKISH", "py:mac_turkish", "Ğİş çü"),
    (247, "MACROMANIA", "py:mac_romanian", "Ăîâ ĂÎÂ"),
    (72, "MACGREEK", "py:mac_greek", "Καλημέρα"),
    (246, "MACCYRILLIC", "py:mac_cyrillic", "Привет"),
    (76, "MACUKRAINE", "uconv:x-MacUkraine", "Ґанок Їжак"),
    (136, "CP932", "py:cp932", "日本語テキスト"),
    (134, "EUC-JP", "py:euc_jp", "日本語テキスト"),
    (248, "SHIFT_JISX0213", "py:shift_jisx0213", "日本語テキスト"),
    (137, "CP942", "uconv:ibm-942", "日本語テキスト"),
    (141, "CP949", "py:cp949", "한국어 텍스트"),
    (140, "EUC-KR", "py:euc_kr", "한국어 텍스트"),
    (118, "CP950", "py:cp950", "中文繁體"),
    (123, "BIG-5", "py:big5", "中文繁體"),
    (119, "EUC-TW", "uconv:EUC-TW", "中文繁體"),
    (125, "GB18030", "py:gb18030", "中文简体"),
    (126, "WINDOWS-936", "py:gbk", "中文简体"),
    (128, "CP1381", "py:gb2312", "中文简体"),
    (167, "ISO-2022-JP", "py:iso2022_jp", "日本語とabc"),
    (168, "ISO-2022-KR", "py:iso2022_kr", "한국어 abc"),
]


def encode(how, text):
    tool, name = how.split(":", 1)
    if tool == "py":
        return text.encode(name)
    return subprocess.run(["uconv", "-f", "UTF-8", "-t", name, "--to-callback", "stop"],
                          input=text.encode("utf-8"), check=True, capture_output=True).stdout


def main():
    cases = []
    for code, name, how, text in CASES:
        data = encode(how, text)
        cases.append({"charset_code": code, "name": name, "encoder": how, "text": text, "hex": data.hex()})
    uconv = subprocess.run(["uconv", "--version"], capture_output=True, text=True).stdout.strip()
    fixture = {"made_by": "tools/charset/make-roundtrip-fixture.py",
               "tools": "Python %d.%d.%d codecs; %s" % (sys.version_info[:3] + (uconv,)),
               "cases": cases}
    with open(OUTPUT, "w", encoding="utf-8") as f:
        json.dump(fixture, f, ensure_ascii=False, indent=1)
        f.write("\n")
    print("wrote", OUTPUT, "with", len(cases), "cases")


if __name__ == "__main__":
    sys.exit(main())
