#pragma once
// Small text helpers shared by the front end's core files.

#include <cctype>
#include <string>
#include <string_view>

namespace fe {

// `s` in upper case (plain ASCII letters; other bytes unchanged).
inline std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// `s` with its blanks and tabs taken out.
inline std::string without_blanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

} // namespace fe
