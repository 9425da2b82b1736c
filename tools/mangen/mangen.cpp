// Makes a program's manual page from the user guide, so the two never tell
// different stories. Sections of the guide marked with a comment line
//
//     <!-- man: kessave kesload=DESCRIPTION -->
//
// just before their "## " heading go into the named programs' pages (under
// the heading given after '=', else the section's own title, upper-cased),
// with their "### " subsections. Only the Markdown the guide uses is known:
// paragraphs, "- " lists, indented or fenced code, pipe tables, `code`,
// **bold**, *italic* and [links](...).
//
//   mangen GUIDE.md OUT.1 NAME SECTION "SUMMARY" "SYNOPSIS"
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Strips spaces and tabs on the left, and also carriage returns on the right, so guide lines with
// CRLF endings compare cleanly. A line of only "\r" gives an empty string: e is npos, and npos - 0
// + 1 wraps to a length of zero.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// Escapes roff's specials in plain text.
std::string esc(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '\\')
            o += "\\e";
        else if (c == '-')
            o += "\\-";
        else
            o += c;
    }
    return o;
}

// Inline Markdown to roff fonts.
std::string inl(const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '`') {
            size_t e = s.find('`', i + 1);
            if (e != std::string::npos) {
                o += "\\fB" + esc(s.substr(i + 1, e - i - 1)) + "\\fR";
                i = e + 1;
                continue;
            }
        }
        // Double asterisks are tried before the single one, so "**x**" is never read as an italic
        // span holding "*x".
        if (starts(s.substr(i), "**")) {
            size_t e = s.find("**", i + 2);
            if (e != std::string::npos) {
                o += "\\fB" + inl(s.substr(i + 2, e - i - 2)) + "\\fR";
                i = e + 2;
                continue;
            }
        }
        // An asterisk followed by a space stays literal, so "a * b" is not turned into italics.
        if (s[i] == '*' && i + 1 < s.size() && s[i + 1] != ' ') {
            size_t e = s.find('*', i + 1);
            if (e != std::string::npos) {
                o += "\\fI" + inl(s.substr(i + 1, e - i - 1)) + "\\fR";
                i = e + 1;
                continue;
            }
        }
        // "[guide](USER-GUIDE.md)" becomes just "guide". If ")" is missing after "](", the bracket
        // is output literally.
        if (s[i] == '[') {
            size_t close = s.find("](", i);
            size_t end = close == std::string::npos ? close : s.find(')', close);
            if (end != std::string::npos) {
                o += inl(s.substr(i + 1, close - i - 1));
                i = end + 1;
                continue;
            }
        }
        o += esc(std::string(1, s[i]));
        ++i;
    }
    return o;
}

// A text line must not begin with a control character.
std::string line(const std::string& s) {
    if (!s.empty() && (s[0] == '.' || s[0] == '\''))
        return "\\&" + s;
    return s;
}

// Splits only on pipes outside backtick spans, after dropping the outer pipes, so "| `a|b` | c |"
// gives "`a|b`" and "c". It always returns at least one cell.
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::string t = trim(row);
    if (!t.empty() && t.front() == '|')
        t.erase(0, 1);
    if (!t.empty() && t.back() == '|')
        t.pop_back();
    std::string cur;
    bool code = false;
    for (char c : t) {
        if (c == '`')
            code = !code;
        if (c == '|' && !code) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(trim(cur));
    return out;
}

// Accepts separator rows such as "|---|:--:|".
bool is_rule(const std::string& row) {
    for (char c : row)
        if (c != '|' && c != '-' && c != ':' && c != ' ')
            return false;
    return true;
}

// heading, when empty, means the section keeps its own upper-cased title.
struct Tag {
    bool wanted = false;
    std::string heading;
};

// Drops the 9-character "<!-- man:" prefix and the 3-character "-->" suffix. It then reads
// whitespace-separated words. A word "kesload=EXIT_STATUS" matches program kesload with the
// heading "EXIT STATUS". If the program is named twice, the last word wins.
Tag parse_tag(const std::string& l, const std::string& name) {
    Tag t;
    std::string body = trim(l.substr(9, l.size() - 9 - 3));  // "<!-- man:" ... "-->"
    std::istringstream in(body);
    std::string w;
    while (in >> w) {
        std::string prog = w, heading;
        if (size_t eq = w.find('='); eq != std::string::npos) {
            prog = w.substr(0, eq);
            heading = w.substr(eq + 1);
            for (auto& c : heading)
                if (c == '_')
                    c = ' ';
        }
        if (prog == name) {
            t.wanted = true;
            t.heading = heading;
        }
    }
    return t;
}

// Plain lines pile up in para, joined by spaces, until a blank line or a block element flushes
// them. The order of the checks decides which construct a line belongs to.
void render(const std::vector<std::string>& body, std::ostream& out) {
    std::string para;
    auto flush = [&] {
        if (!para.empty())
            out << ".PP\n" << line(inl(para)) << "\n";
        para.clear();
    };
    for (size_t i = 0; i < body.size(); ++i) {
        const std::string& l = body[i];
        std::string t = trim(l);
        // Only lines whose trimmed text starts with "<!--" are dropped. Later lines of a
        // multi-line comment are not.
        if (starts(t, "<!--"))
            continue;
        if (t.empty()) {
            flush();
            continue;
        }
        // Tested on the untrimmed line, so an indented "### " is not taken as a subsection.
        if (starts(l, "### ")) {
            flush();
            out << ".SS " << inl(trim(l.substr(4))) << "\n";
            continue;
        }
        // The inner loop stops on the closing fence, and the outer ++i then steps past it. Without
        // a closing fence, the block runs to the end of the body.
        if (starts(t, "```")) {
            flush();
            out << ".PP\n.RS 4\n.nf\n";
            for (++i; i < body.size() && !starts(trim(body[i]), "```"); ++i)
                out << line(esc(body[i])) << "\n";
            out << ".fi\n.RE\n";
            continue;
        }
        // Applies only when no paragraph is open; otherwise an indented line joins the paragraph.
        // A blank line stays in the block only if the next line is indented again.
        if (starts(l, "    ") && para.empty()) {
            out << ".PP\n.RS 4\n.nf\n";
            for (; i < body.size() && (starts(body[i], "    ") || trim(body[i]).empty()); ++i) {
                if (trim(body[i]).empty() && (i + 1 >= body.size() || !starts(body[i + 1], "    ")))
                    break;
                out << line(esc(body[i].size() >= 4 ? body[i].substr(4) : std::string())) << "\n";
            }
            // The loop leaves i on the first line outside the block; without this step, the outer
            // ++i would skip that line.
            --i;
            out << ".fi\n.RE\n";
            continue;
        }
        // After a rule row, rows start below it and the header row is not printed. Without a rule,
        // j = i, so every row is printed. A row "| /NP | no prompt | |" gives the tag "/NP" and
        // the text "no prompt".
        if (t.front() == '|') {
            flush();
            // Header row, rule, then rows: each row a tagged paragraph.
            std::vector<std::string> head = cells(t);
            size_t j = i + 1;
            if (j < body.size() && is_rule(trim(body[j])))
                ++j;
            else
                j = i;   // no header
            for (; j < body.size() && trim(body[j]).size() && trim(body[j]).front() == '|'; ++j) {
                auto c = cells(body[j]);
                out << ".TP\n" << line(inl(c[0])) << "\n";
                std::string rest;
                for (size_t k = 1; k < c.size(); ++k) {
                    if (c[k].empty())
                        continue;
                    if (!rest.empty())
                        rest += " \\(em ";
                    rest += c[k];
                }
                out << line(inl(rest)) << "\n";
            }
            // The outer ++i then lands on the first line after the table.
            i = j - 1;
            continue;
        }
        // Numbered items need a leading digit with ". " at index 1 or 2, so "12. Save" gives the
        // mark "12." and the item "Save".
        if (starts(t, "- ") || starts(t, "* ") || (std::isdigit(static_cast<unsigned char>(t[0])) && t.find(". ") != std::string::npos && t.find(". ") < 3)) {
            flush();
            bool bullet = t[0] == '-' || t[0] == '*';
            std::string item = bullet ? t.substr(2) : t.substr(t.find(". ") + 2);
            std::string mark = bullet ? "\\(bu" : t.substr(0, t.find(". ") + 1);
            // Continuation lines are indented.
            while (i + 1 < body.size() && starts(body[i + 1], "  ") && !trim(body[i + 1]).empty() &&
                   !starts(trim(body[i + 1]), "- "))
                item += " " + trim(body[++i]);
            out << ".IP " << mark << " 4\n" << line(inl(item)) << "\n";
            continue;
        }
        // Any other line joins the open paragraph, so the guide's line breaks inside a paragraph
        // are not kept.
        para += (para.empty() ? "" : " ") + t;
    }
    flush();
}

std::string upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: mangen GUIDE.md OUT NAME SECTION SUMMARY SYNOPSIS\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "mangen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string name = argv[3], section = argv[4];
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);

    std::ostringstream out;
    // The date field of .TH is left empty.
    out << ".TH " << upper(name) << " " << section << " \"\" \"Kestrix\" \"Kestrix manual\"\n";
    out << ".SH NAME\n" << name << " \\- " << esc(argv[5]) << "\n";
    out << ".SH SYNOPSIS\n.B " << name << "\n" << esc(argv[6]) << "\n";
    // The DESCRIPTION goes first, as readers of manual pages expect.
    std::ostringstream first, rest;
    int sections = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!starts(lines[i], "<!-- man:"))
            continue;
        Tag tag = parse_tag(lines[i], name);
        // Only a marker naming this program and directly followed by a "## " heading starts a
        // section. For example, "## Exit codes" becomes "EXIT CODES".
        if (!tag.wanted || i + 1 >= lines.size() || !starts(lines[i + 1], "## "))
            continue;
        std::string title = tag.heading.empty() ? upper(trim(lines[i + 1].substr(3))) : tag.heading;
        std::vector<std::string> body;
        size_t j = i + 2;
        // A section ends at the next "## " or "# " heading, or at the next marker line, even one
        // for another program. "### " lines stay in the body.
        for (; j < lines.size() && !starts(lines[j], "## ") && !starts(lines[j], "# ") &&
               !starts(lines[j], "<!-- man:");
             ++j)
            body.push_back(lines[j]);
        // DESCRIPTION sections are gathered apart and printed before all the others, whatever
        // their place in the guide.
        std::ostringstream& to = title == "DESCRIPTION" ? first : rest;
        to << ".SH " << esc(title) << "\n";
        render(body, to);
        ++sections;
        // Makes the next pass look at line j, which may itself be a marker.
        i = j - 1;
    }
    out << first.str() << rest.str();
    out << ".SH SEE ALSO\nThe Kestrix user guide, USER\\-GUIDE.md.\n";
    // With no marked section, no output file is written.
    if (sections == 0) {
        std::fprintf(stderr, "mangen: no section of %s is marked for %s\n", argv[1], name.c_str());
        return 1;
    }
    // Binary mode writes the "\n" line ends as they are.
    std::ofstream o(argv[2], std::ios::binary);
    o << out.str();
    // A failure to open the file and a failure to write it both show up here as a failed stream.
    if (!o) {
        std::fprintf(stderr, "mangen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
