#include "cli/TerminalSync.h"

#include <string_view>

#include "cli/ScanReport.h"

namespace {

constexpr std::string_view kHashSuffix = " - creating hash";
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// The last at most max bytes of text, not starting inside a UTF-8 sequence.
std::string_view Tail(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t start = text.size() - max;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return text.substr(start);
}

}  // namespace

void TerminalSync::Synchronize(const std::function<void()>& call) {
    std::lock_guard lock(call_);
    call();
}

void TerminalSync::NotifyFinished() {
    {
        std::lock_guard lock(state_);
        done_ = true;
    }
    finished_.notify_all();
}

void TerminalSync::WaitFinished() {
    std::unique_lock lock(state_);
    finished_.wait(lock, [this] { return done_; });
}

ProgressLine::ProgressLine(std::FILE* out, bool enabled, int width)
    : out_(out), enabled_(enabled), width_(width > 20 ? static_cast<std::size_t>(width) : 80) {}

void ProgressLine::OnStatus(const std::string& text, std::int64_t files, std::int64_t duplicates) {
    files_ = files;
    duplicates_ = duplicates;
    if (!enabled_) return;
    // The file being read, from its status text; other texts name no file.
    std::string_view path;
    if (text.size() > kHashSuffix.size() && std::string_view(text).ends_with(kHashSuffix)) {
        path = std::string_view(text).substr(0, text.size() - kHashSuffix.size());
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + kRedrawInterval;
    Draw(std::string(path));
}

void ProgressLine::Draw(const std::string& path) {
    std::string line = std::to_string(files_) + " files, " + std::to_string(duplicates_) + " duplicates";
    // Stay within one row: a wrapped line cannot be overwritten with \r.
    if (!path.empty() && line.size() + 4 < width_ - 1) {
        line += " - ";
        // A name may hold control characters: never let it steer the terminal.
        const std::string_view tail = Tail(path, width_ - 1 - line.size());
        for (std::size_t i = 0; i < tail.size();) {
            const std::size_t len = Utf8SequenceLength(tail, i);
            const auto u = static_cast<unsigned char>(tail[i]);
            const bool c1 = len == 2 && u == 0xC2 && static_cast<unsigned char>(tail[i + 1]) < 0xA0;
            if (len == 0 || c1 || (len == 1 && (u < 0x20 || u == 0x7F))) {
                line.push_back('?');
                i += len == 0 ? 1 : len;
            } else {
                line.append(tail.substr(i, len));
                i += len;
            }
        }
    }
    // \033[K clears what a longer previous line left behind.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressLine::Clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
}
