/*
 * Converts between the core's CP437 byte strings and the kit's wide strings, and word-wraps CP437
 * text into lines. Printable ASCII passes through unchanged in both directions, and other bytes go
 * through the kit's CP437 tables. Hot-key texts swap the core's "~" marker for the kit's "&".
 */
#include "frontend/ui/text.h"

#include <final/output/tty/fterm_functions.h>

#include <cwctype>

namespace ui {

finalcut::FString dos_text(std::string_view cp437) {
    std::wstring w;
    w.reserve(cp437.size());
    for (char ch : cp437) {
        auto c = static_cast<unsigned char>(ch);
        // CR is dropped so that CRLF texts give a single line break.
        if (c == '\r')
            continue;
        // LF and printable ASCII are copied as they are. Bytes below 0x20 other than LF are shown
        // as their CP437 glyphs instead of acting as control codes, and so is every byte from 0x7f
        // up.
        if (c == '\n' || (c >= 0x20 && c < 0x7f))
            w += static_cast<wchar_t>(c);
        else
            w += finalcut::cp437_to_unicode(c);
    }
    return finalcut::FString{w};
}

// Every "~" becomes "&": for example, "~Start" becomes "&Start" before the CP437 conversion.
finalcut::FString hot_text(std::string_view cp437) {
    std::string s{cp437};
    for (auto& c : s)
        if (c == '~')
            c = '&';
    return dos_text(s);
}

// Only the first "~" counts, and a "~" at the very end has no letter, which gives 0. For example,
// "E~xit" gives 'x' and "E~Xit" gives 'x' as well.
wchar_t hot_key(std::string_view text) {
    auto pos = text.find('~');
    if (pos == std::string_view::npos || pos + 1 >= text.size())
        return 0;
    return static_cast<wchar_t>(std::towlower(static_cast<unsigned char>(text[pos + 1])));
}

std::string to_dos(const finalcut::FString& s) {
    std::string out;
    for (wchar_t w : s.toWString()) {
        // ASCII passes through unchanged. Anything else that has no CP437 code (the table gives 0)
        // becomes "?".
        if (w < 0x80) {
            out += static_cast<char>(w);
            continue;
        }
        auto c = finalcut::unicode_to_cp437(w);
        out += c ? static_cast<char>(c) : '?';
    }
    return out;
}

} // namespace ui

namespace ui {

// Splits at each LF, dropping CR, and wraps each paragraph on its own, so an empty paragraph still
// yields one empty line.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string para;
    auto flush_para = [&](std::string_view p) {
        std::string line;
        size_t i = 0;
        // i runs one past the last space so that the final word is handled, and words longer than
        // width are cut into width-sized pieces. For example, width 5 and "ab cdefgh" give "ab",
        // "cdefg", "h".
        while (i <= p.size()) {
            size_t sp = p.find(' ', i);
            if (sp == std::string_view::npos)
                sp = p.size();
            std::string word{p.substr(i, sp - i)};
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                lines.push_back(line);
                line.clear();
            } else if (!line.empty() || (i > 0 && word.empty())) {
                line += ' ';
            }
            while (word.size() > width) {
                lines.push_back(word.substr(0, width));
                word.erase(0, width);
            }
            line += word;
            i = sp + 1;
        }
        lines.push_back(line);
    };
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            std::string p;
            for (char c : text.substr(start, i - start))
                if (c != '\r')
                    p += c;
            flush_para(p);
            start = i + 1;
        }
    }
    return lines;
}

} // namespace ui
