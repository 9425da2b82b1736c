// Headless backend: keys from the KSX_KEYS script, screens to the
// KSX_SCREEN_DUMP file, window text echoed to standard output.
#include "screen_internal.h"

#include "platform/dos.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

namespace scr::detail {

namespace {

class Headless final : public Backend {
public:
    Headless() {
        std::vector<std::string> errors;
        auto items = parse_key_script(dos::get_env("KSX_KEYS"), errors);
        script_.assign(items.begin(), items.end());
        for (const auto& e : errors)
            std::fprintf(stderr, "KSX_KEYS: %s; left out\n", e.c_str());
        dump_path_ = dos::get_env("KSX_SCREEN_DUMP");
        attrs_ = dos::get_env("KSX_SCREEN_ATTRS") == "1";
    }

    bool headless() const override { return true; }
    void refresh(const Model&) override {}
    bool mouse_present() override { return true; }
    void beep(int, int) override {}

    bool key_available() override {
        if (peeked_)
            return true;
        const WaitKind kind = wait_kind();
        const bool waiting = kind != WaitKind::none;
        if (waiting)
            maybe_frame();
        if (script_.empty()) {
            if (!waiting)
                return false;
            peeked_ = running_out_key(kind, wait_hot_keys(), runout_repeat_++);
            delivered_ = true;
            return true;
        }
        ScriptItem& front = script_.front();
        if (!front.poll && !waiting)
            return false;
        ScriptItem item = std::move(front);
        script_.pop_front();
        delivered_ = true;
        if (item.kind == ScriptItem::Kind::key) {
            peeked_ = item.key;
            peeked_item_ = std::move(item);
            return true;
        }
        // A click or a medium change takes this look at the keyboard.
        apply_event(item);
        return false;
    }

    uint16_t read_key() override {
        if (peeked_)
            return take_peeked();
        const WaitKind kind = wait_kind();
        if (kind == WaitKind::none)
            begin_pending_ = true;  // a bare blocking read is a wait of its own
        maybe_frame();
        while (!script_.empty()) {
            ScriptItem item = std::move(script_.front());
            script_.pop_front();
            delivered_ = true;
            if (item.kind == ScriptItem::Kind::key)
                return item.key;
            apply_event(item);
            dos::check_break();
            if (peeked_)
                return take_peeked();
        }
        delivered_ = true;
        return running_out_key(kind, wait_hot_keys(), runout_repeat_++);
    }

    void wait_changed(bool begin) override {
        // A key looked at but not read in one wait does not leak into the
        // next: a scripted one goes back to the script, a running-out
        // answer is dropped.
        if (peeked_) {
            if (peeked_item_)
                script_.push_front(std::move(*peeked_item_));
            peeked_.reset();
            peeked_item_.reset();
        }
        runout_repeat_ = 0;
        if (wait_kind() == WaitKind::none)
            return;
        // Whoever looks at the log while the program waits sees every
        // field's value so far.
        if (begin) {
            flush_fields();
            begin_pending_ = true;
        } else {
            resume_pending_ = true;
        }
    }

    void text_starting(const Model& m) override {
        rect_ = {m.left, m.top, m.right, m.bottom};
        row_ = m.top + m.cur_y - 1;
        autoscroll_ = m.autoscroll;
    }

    static bool control(char c) { return c == '\r' || c == '\n' || c == '\b' || c == '\a'; }

    void text_written(std::string_view text) override {
        for (size_t i = 0; i < text.size();) {
            if (!control(text[i])) {
                size_t end = i;
                while (end < text.size() && !control(text[end]))
                    ++end;
                plain_text(text.substr(i, end - i));
                i = end;
                continue;
            }
            const char raw = text[i++];
            if (line_.empty() && raw != '\r' && raw != '\n')
                note_line_start();
            switch (raw) {
            case '\r': col_ = 0; break;
            case '\n':
                flush_line();
                if (row_ < rect_[3]) {
                    ++row_;
                } else if (autoscroll_) {
                    ++scrolls_[rect_];
                    flush_fields_in(rect_);   // what scrolled up is history
                }
                break;
            case '\b': if (col_ > 0) --col_; break;
            default: break;  // the bell
            }
        }
    }

    // Characters over the line from the column on (col_ never passes the
    // line's end), a run at a time; a line of 4096 goes out as it is.
    void plain_text(std::string_view run) {
        while (!run.empty()) {
            if (line_.empty())
                note_line_start();
            const size_t over = std::min(run.size(), line_.size() - col_);
            line_.replace(col_, over, run.data(), over);
            col_ += over;
            run.remove_prefix(over);
            const size_t added = std::min(run.size(), 4096 - line_.size());
            line_.append(run.data(), added);
            col_ += added;
            run.remove_prefix(added);
            if (line_.size() >= 4096)
                flush_line();
        }
    }

    void text_position_changed() override { flush_line(); }
    void log_settled() override {
        flush_line();
        flush_fields();
    }

    void dump_frame(const Model& m) override {
        last_frame_ = m.cells;
        delivered_ = false;
        if (dump_path_.empty())
            return;
        ++frame_no_;
        std::ofstream f(dump_path_, std::ios::binary | std::ios::app);
        f << frame_text(m, attrs_) << "--- frame " << frame_no_ << " ---\n";
        f.flush();
        if (!f && !dump_failed_) {
            dump_failed_ = true;
            std::fprintf(stderr, "KSX_SCREEN_DUMP: cannot write %s\n", dump_path_.c_str());
        }
    }

    void shutdown(const Model&) override {
        flush_line();
        flush_fields();
    }

private:
    uint16_t take_peeked() {
        uint16_t k = *peeked_;
        peeked_.reset();
        peeked_item_.reset();
        return k;
    }

    void apply_event(const ScriptItem& item) {
        switch (item.kind) {
        case ScriptItem::Kind::click:
            deliver_mouse(0x02, (item.col - 1) * 8, (item.row - 1) * 8);
            break;
        case ScriptItem::Kind::rclick:
            deliver_mouse(0x08, (item.col - 1) * 8, (item.row - 1) * 8);
            break;
        case ScriptItem::Kind::medium:
            insert_medium(item.drive, item.medium);
            break;
        case ScriptItem::Kind::brk:
            // As DOS notices Ctrl-C / Ctrl-Break when it looks at the keyboard.
            dos::raise_break();
            dos::check_break();
            break;
        case ScriptItem::Kind::key:
            break;
        }
    }

    // A frame each time a wait begins, and again when the program comes
    // back to waiting with a changed screen after it got a key or after an
    // inner wait ended.
    void maybe_frame() {
        const Model& m = model();
        const bool changed = !last_frame_ || *last_frame_ != m.cells;
        if (begin_pending_ || ((delivered_ || resume_pending_) && changed))
            dump_frame(m);
        begin_pending_ = false;
        resume_pending_ = false;
        delivered_ = false;
    }

    void flush_line() {
        size_t end = line_.size();
        while (end > 0 && (line_[end - 1] == ' ' || line_[end - 1] == '\0'))
            --end;
        bool worth = false;
        for (size_t i = 0; i < end; ++i) {
            auto c = static_cast<uint8_t>(line_[i]);
            // Lines of frames and boxes alone are not worth a log line.
            if (c != ' ' && c != 0 && !(c >= 0xB0 && c <= 0xDF))
                worth = true;
        }
        if (worth)
            log_line(scr::cp437_to_utf8(std::string_view(line_).substr(0, end)));
        line_.clear();
        col_ = 0;
    }

    // Where a log line begins: its window, its row, and how often that
    // window has scrolled (text that scrolled away is history, never an
    // update in place).
    struct Place {
        std::array<int, 4> rect{};
        int row = 0;
        uint64_t scrolls = 0;
        bool operator==(const Place&) const = default;
    };
    struct Field {
        Place place;
        std::string shape;
        std::string text;
    };

    void note_line_start() {
        place_ = Place{rect_, row_, scrolls_[rect_]};
    }

    // A line's digits stand for any number: "  12/ 40k bytes" and
    // "  13/ 40k bytes" are one counter at two moments.
    static std::string shape_of(const std::string& t) {
        std::string s;
        for (char c : t) {
            bool digit = c >= '0' && c <= '9';
            if (digit || c == ' ') {
                if (s.empty() || s.back() != (digit ? '#' : ' '))
                    s += digit ? '#' : ' ';
            } else {
                s += c;
            }
        }
        return s;
    }

    // A line holding numbers in a small window (status lines, counters,
    // the progress box; not the scrolling lists) that is written again at
    // the same place with the same words is a counter being updated: only
    // its last value goes to the log, when the program next waits or ends,
    // or when other text takes that window.
    void log_line(const std::string& text) {
        const bool small = place_.rect[3] - place_.rect[1] < 3;
        std::string shape = small ? shape_of(text) : std::string();
        const bool numbers = small && shape.find('#') != std::string::npos;
        if (!numbers)
            flush_fields_in(place_.rect, place_.row);
        for (auto it = fields_.begin(); it != fields_.end(); ++it) {
            if (!(it->place == place_))
                continue;
            if (numbers && it->shape == shape) {
                it->text = text;
                return;
            }
            // Something else took the place: the old value was final.
            emit_line(it->text);
            fields_.erase(it);
            break;
        }
        if (numbers)
            fields_.push_back(Field{place_, std::move(shape), text});
        else
            emit_line(text);
    }

    // Held values of a window, or of a screen row that other text now
    // covers, are final.
    void flush_fields_in(const std::array<int, 4>& rect, int row = 0) {
        // In place and in order: this runs for nearly every line written.
        size_t kept = 0;
        for (size_t i = 0; i < fields_.size(); ++i) {
            Field& f = fields_[i];
            if (f.place.rect == rect || f.place.row == row) {
                emit_line(f.text);
            } else {
                if (kept != i)
                    fields_[kept] = std::move(f);
                ++kept;
            }
        }
        fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(kept), fields_.end());
    }

    void flush_fields() {
        for (const auto& f : fields_)
            emit_line(f.text);
        fields_.clear();
    }

    std::deque<ScriptItem> script_;
    std::optional<uint16_t> peeked_;
    std::optional<ScriptItem> peeked_item_;
    int runout_repeat_ = 0;

    std::string dump_path_;
    bool attrs_ = false;
    bool dump_failed_ = false;
    int frame_no_ = 0;
    std::optional<std::array<Cell, COLS * ROWS>> last_frame_;
    bool begin_pending_ = false;
    bool resume_pending_ = false;
    bool delivered_ = false;

    std::string line_;
    size_t col_ = 0;

    std::array<int, 4> rect_{1, 1, COLS, ROWS};
    int row_ = 1;
    bool autoscroll_ = true;
    std::map<std::array<int, 4>, uint64_t> scrolls_;
    Place place_;
    std::vector<Field> fields_;
};

} // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<Headless>(); }

} // namespace scr::detail
