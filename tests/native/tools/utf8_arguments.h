// The command line as UTF-8 on every platform, so that the tools open any file name.
// Windows hands main its arguments in the legacy code page, which cannot hold every
// name; they are taken again from the wide command line there. Standard output is
// switched to binary so that the output is byte for byte the same on every platform.
#ifndef VORLIQ_TOOLS_UTF8_ARGUMENTS_H
#define VORLIQ_TOOLS_UTF8_ARGUMENTS_H

#include <stdio.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

class Utf8Arguments {
public:
    Utf8Arguments(int argc, char **argv) {
#ifdef _WIN32
        (void)argc;
        (void)argv;
        _setmode(_fileno(stdout), _O_BINARY);
        int count = 0;
        wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
        for (int i = 0; wide != NULL && i < count; i++) {
            int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
            std::string utf8(size > 0 ? (size_t)size : 1, '\0');
            if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &utf8[0], size, NULL, NULL);
            utf8.resize(utf8.size() - 1);  // the terminator WideCharToMultiByte counted
            texts_.push_back(utf8);
        }
        LocalFree(wide);
#else
        texts_.assign(argv, argv + argc);
#endif
        for (std::string &text : texts_) pointers_.push_back(&text[0]);
        pointers_.push_back(nullptr);
    }

    int count() const { return (int)texts_.size(); }
    char **values() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char *> pointers_;
};

#endif
