#include "cli/ScanReport.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/FileItem.h"
#include "core/HelperThreads.h"
#include "core/ResultsFile.h"
#include "platform/Platform.h"

namespace {

bool WriteText(std::FILE* out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// The groups of two or more records, in map order.
std::vector<const GFileMap::Node*> GroupsToWrite(const GFileMap& map) {
    std::vector<const GFileMap::Node*> groups;
    constexpr int kAhead = 16;  // nodes whose groups are fetched ahead
    const GFileMap::Node* ahead = map.Head;
    for (int k = 0; k < kAhead && ahead != nullptr; ++k) ahead = ahead->Next;
    for (const GFileMap::Node* node = map.Head; node != nullptr; node = node->Next) {
        if (ahead != nullptr) {
            __builtin_prefetch(ahead->Data);
            ahead = ahead->Next;
        }
        if (node->Data->Count >= 2) groups.push_back(node);
    }
    return groups;
}

// Formats every group with format(text, group node, first of all) and writes
// the texts in order.  A large result is formatted a run of groups at a time on
// every core, and written in order as the runs are done; only a few runs'
// texts are held at once.  The records of a large scan lie all over memory:
// those a few groups ahead are fetched into the cache while one is formatted.
template <typename Format>
bool WriteGroupTexts(const std::vector<const GFileMap::Node*>& groups, std::FILE* out, Format format) {
    constexpr std::size_t kRun = 256;  // groups formatted at a time
    const std::size_t runs = (groups.size() + kRun - 1) / kRun;
    const auto formatRun = [&](std::size_t r, std::string& text) {
        constexpr std::size_t kAhead = 8;  // groups whose records are fetched ahead
        text.clear();
        const std::size_t end = std::min(groups.size(), (r + 1) * kRun);
        for (std::size_t g = r * kRun; g < end; ++g) {
            if (g + kAhead < end) {
                for (const GFileItemList::Node* n = groups[g + kAhead]->Data->Head; n != nullptr; n = n->Next) {
                    __builtin_prefetch(n->Data);
                }
            }
            format(text, *groups[g], g == 0);
        }
    };
    // Runs formatted ahead of the one being written, per thread.
    constexpr std::size_t kAheadPerThread = 2;
    const unsigned threads = runs < 2 ? 1u : std::clamp(platform::UsableCores(), 1u, 4u);
    const std::size_t inFlight = kAheadPerThread * threads;
    // Run r is formatted into slot r % inFlight, once run r - inFlight is written.
    enum class State { Free, Taken, Done, Failed };
    struct Slot {
        std::string text;
        State state = State::Free;
    };
    std::vector<Slot> slots(std::min(runs, inFlight));
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;     // run formatted next
    std::size_t written = 0;  // runs written
    bool stop = false;
    // Takes the next run where its slot is free: false when there is none now.
    const auto formatNext = [&](std::unique_lock<std::mutex>& lock) {
        if (next >= runs || next >= written + inFlight) return false;
        const std::size_t r = next++;
        Slot& slot = slots[r % inFlight];
        slot.state = State::Taken;
        lock.unlock();
        State done = State::Done;
        try {
            formatRun(r, slot.text);
        } catch (...) {
            done = State::Failed;  // formatted again by the writing thread, which throws what fails
        }
        lock.lock();
        slot.state = done;
        changed.notify_all();
        return true;
    };
    bool ok = true;
    {
        HelperThreads helpers;
        // Helpers end once every run is taken, or the writing stopped.
        const auto help = [&] {
            std::unique_lock lock(mutex);
            while (!stop && next < runs) {
                if (!formatNext(lock)) changed.wait(lock);
            }
        };
        for (unsigned t = 1; t < threads; ++t) {
            if (!helpers.Start(help)) break;
        }
        struct StopHelpers {
            std::mutex& mutex;
            std::condition_variable& changed;
            bool& stop;
            ~StopHelpers() {
                std::lock_guard lock(mutex);
                stop = true;
                changed.notify_all();
            }
        } stopHelpers{mutex, changed, stop};
        std::unique_lock lock(mutex);
        while (written < runs && ok) {
            Slot& slot = slots[written % inFlight];
            if (slot.state == State::Done || slot.state == State::Failed) {
                const bool failed = slot.state == State::Failed;
                lock.unlock();
                if (failed) formatRun(written, slot.text);
                ok = WriteText(out, slot.text);
                lock.lock();
                slot.state = State::Free;
                ++written;
                changed.notify_all();
            } else if (!formatNext(lock)) {
                changed.wait(lock);
            }
        }
    }
    return ok;
}

}  // namespace

bool WriteFdupesGroups(const GFileMap& map, std::FILE* out) {
    const auto formatGroup = [](std::string& text, const GFileMap::Node& group, bool) {
        for (auto f = group.Data->GetEnumerator(); f.MoveNext();) {
            const auto [folder, name] = f.Current()->FilePathParts();
            text += folder;
            text += name;
            text.push_back('\n');
        }
        text.push_back('\n');
    };
    return WriteGroupTexts(GroupsToWrite(map), out, formatGroup) && std::fflush(out) == 0;
}

bool WriteJsonGroups(const GFileMap& map, std::FILE* out) {
    const auto formatGroup = [](std::string& text, const GFileMap::Node& group, bool first) {
        text += first ? "\n" : ",\n";
        // Each text goes straight into the output: no string per field.
        text += "{\"digest\":";
        AppendJsonString(text, group.Key);
        text += ",\"files\":[";
        bool firstFile = true;
        for (auto f = group.Data->GetEnumerator(); f.MoveNext();) {
            const WFileItem& r = *f.Current();
            text += firstFile ? "\n  {" : ",\n  {";
            firstFile = false;
            AppendRecordFields(text, r);
            text += r.Reference ? ",\"reference\":true}" : ",\"reference\":false}";
        }
        text += "\n]}";
    };
    const std::vector<const GFileMap::Node*> groups = GroupsToWrite(map);
    return WriteText(out, "[") && WriteGroupTexts(groups, out, formatGroup) &&
           WriteText(out, groups.empty() ? "]\n" : "\n]\n") && std::fflush(out) == 0;
}
