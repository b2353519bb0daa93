// Windows implementation of the platform services.  Paths are UTF-8 inside
// the program and UTF-16 at every Windows call; paths too long for the
// classic limit are handed over in the \\?\ form.
#include "platform/win32/WinApi.h"
// windows.h first: shellapi.h depends on it.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace platform {

namespace win32 {

std::optional<std::wstring> Utf8ToWide(const std::string& s) {
    if (s.empty()) return std::wstring();
    if (s.size() > 0x7fffffff) return std::nullopt;
    const int len = static_cast<int>(s.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, out.data(), n) != n) return std::nullopt;
    return out;
}

std::optional<std::string> WideToUtf8(const wchar_t* s, std::size_t size) {
    if (size == 0) return std::string();
    if (size > 0x7fffffff) return std::nullopt;
    const int len = static_cast<int>(size);
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s, len, out.data(), n, nullptr, nullptr) != n) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::wstring> NativePath(const std::string& path) {
    // An embedded NUL would end the name early at the Windows call and name another file.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    auto wide = Utf8ToWide(path);
    if (!wide) return std::nullopt;
    // CreateDirectoryW allows 12 characters less than MAX_PATH.
    constexpr std::size_t kClassicLimit = MAX_PATH - 12;
    if (wide->size() < kClassicLimit || wide->rfind(L"\\\\?\\", 0) == 0 || wide->rfind(L"\\\\.\\", 0) == 0) {
        return wide;
    }
    // The \\?\ form is taken literally, so resolve ".", ".." and "/" first.
    const DWORD need = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (need == 0) return std::nullopt;
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide->c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return std::nullopt;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace win32

namespace {

using win32::NativePath;
using win32::Utf8ToWide;
using win32::WideToUtf8;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    bool Reset() {
        if (!*this) return true;
        return CloseHandle(release()) != 0;
    }

private:
    HANDLE h_;
};

LocalTime FromSystemTime(const SYSTEMTIME& st) {
    LocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    return t;
}

LocalTime ToLocal(const FILETIME& ft) {
    SYSTEMTIME utc{}, local{};
    // The offset in force on that date, as Explorer shows it (not today's).
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return {};
    return FromSystemTime(local);
}

// 100-ns intervals since 1601 -> nanoseconds since 1970.
std::int64_t StampOf(const FILETIME& ft) {
    const auto ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

void FillInfo(const BY_HANDLE_FILE_INFORMATION& bi, FileInfo& out) {
    out.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
    out.modified = ToLocal(bi.ftLastWriteTime);
    out.identity.device = bi.dwVolumeSerialNumber;
    out.identity.index = (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
    out.writeStamp = StampOf(bi.ftLastWriteTime);
    out.changeStamp = 0;  // not in this record; the write time stands for it
}

// Opens whatever path names, links followed, for its attributes only (folders included).
Handle OpenForInfo(const std::wstring& path) {
    return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Attributes of what path names with links followed; INVALID_FILE_ATTRIBUTES
// when nothing is there (a broken link included).
DWORD TargetAttributes(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return a;
    Handle h = OpenForInfo(path);
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!h || !GetFileInformationByHandle(h.get(), &bi)) return INVALID_FILE_ATTRIBUTES;
    return bi.dwFileAttributes;
}

bool WriteAll(HANDLE h, const std::string& content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        left -= written;
    }
    return true;
}

// Records the text of the last Windows error as the reason of a failure; returns false.
bool Failed(DWORD err = GetLastError()) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = "error " + std::to_string(err);
    if (n > 0 && text != nullptr) {
        std::wstring w(text, n);
        while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
        if (auto u = WideToUtf8(w)) reason = *u;
    }
    if (text != nullptr) LocalFree(text);
    SetLastFailure(reason);
    return false;
}

class Win32InputFile final : public InputFile {
public:
    explicit Win32InputFile(HANDLE h) : h_(h) {}
    std::int64_t Read(void* buf, std::size_t n) override {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(h_.get(), buf, want, &got, nullptr)) return -1;
        return got;
    }
    bool Info(FileInfo& out) override {
        BY_HANDLE_FILE_INFORMATION bi{};
        if (!GetFileInformationByHandle(h_.get(), &bi)) return false;
        FillInfo(bi, out);
        return true;
    }
    bool Seek(std::int64_t offset) override {
        LARGE_INTEGER to{};
        to.QuadPart = offset;
        return offset >= 0 && SetFilePointerEx(h_.get(), to, nullptr, FILE_BEGIN) != 0;
    }

private:
    Handle h_;
};

class Win32FileSystem final : public FileSystem {
public:
    bool FileExists(const std::string& path) override {
        const auto p = NativePath(path);
        if (!p) return false;
        const DWORD a = TargetAttributes(*p);
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    bool FolderExists(const std::string& path) override {
        const auto p = NativePath(path);
        if (!p) return false;
        const DWORD a = TargetAttributes(*p);
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    bool CreateFolder(const std::string& path) override {
        const auto p = NativePath(path);
        return p && CreateDirectoryW(p->c_str(), nullptr) != 0;
    }
    bool Stat(const std::string& path, FileInfo& out) override {
        const auto p = NativePath(path);
        if (!p) return false;
        Handle h = OpenForInfo(*p);
        BY_HANDLE_FILE_INFORMATION bi{};
        if (!h || !GetFileInformationByHandle(h.get(), &bi)) return false;
        FillInfo(bi, out);
        return true;
    }
    std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
        const auto p = NativePath(path);
        if (!p) return nullptr;
        // Others may read meanwhile, never write.
        Handle h(CreateFileW(p->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!h) return nullptr;
        // Pipes, consoles and devices are not files: a read from them may never end.
        if (GetFileType(h.get()) != FILE_TYPE_DISK) return nullptr;
        BY_HANDLE_FILE_INFORMATION bi{};
        if (!GetFileInformationByHandle(h.get(), &bi) || (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return nullptr;
        }
        return std::make_unique<Win32InputFile>(h.release());
    }
    std::string LastErrorText() override {
        const DWORD code = GetLastError();
        if (code == ERROR_SUCCESS) return "unknown error";
        wchar_t* text = nullptr;
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
        if (text != nullptr) LocalFree(text);
        // One line, without the final full stop the system adds.
        while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.')) {
            wide.pop_back();
        }
        auto utf8 = WideToUtf8(wide);
        if (!utf8 || utf8->empty()) return "error " + std::to_string(code);
        return *utf8;
    }
    bool ListFolder(const std::string& folder, std::vector<FolderEntry>& out) override {
        out.clear();
        if (folder.empty()) return false;
        std::string prefix = folder;
        if (prefix.back() != '\\' && prefix.back() != '/') prefix.push_back('\\');
        const auto pattern = NativePath(prefix + "*");
        if (!pattern) return false;
        const std::wstring widePrefix = pattern->substr(0, pattern->size() - 1);
        WIN32_FIND_DATAW d{};
        HANDLE find = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE) {
            // The root of an empty drive has no "." and ".." to return.
            return GetLastError() == ERROR_FILE_NOT_FOUND && FolderExists(folder);
        }
        do {
            const std::wstring name = d.cFileName;
            if (name == L"." || name == L"..") continue;
            auto utf8 = WideToUtf8(name);
            // A name that UTF-8 cannot carry could only ever name another file.
            if (!utf8) continue;
            FolderEntry entry;
            entry.name = std::move(*utf8);
            DWORD a = d.dwFileAttributes;
            if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) a = TargetAttributes(widePrefix + name);
            if (a == INVALID_FILE_ATTRIBUTES) entry.kind = EntryKind::Other;
            else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) entry.kind = EntryKind::Folder;
            else if ((a & FILE_ATTRIBUTE_DEVICE) != 0) entry.kind = EntryKind::Other;
            else entry.kind = EntryKind::File;
            out.push_back(std::move(entry));
        } while (FindNextFileW(find, &d));
        FindClose(find);
        return true;
    }
    bool MoveFile(const std::string& from, const std::string& to) override {
        const auto src = NativePath(from);
        const auto dst = NativePath(to);
        if (!src || !dst) return Failed(ERROR_INVALID_NAME);
        // Without MOVEFILE_REPLACE_EXISTING an existing target makes the call fail.
        if (MoveFileExW(src->c_str(), dst->c_str(), 0)) return true;
        if (GetLastError() != ERROR_NOT_SAME_DEVICE) return Failed();
        // Across volumes: a complete copy under a partial name first, so that an
        // interrupted copy never stands at the target; then the source goes.
        if (GetFileAttributesW(dst->c_str()) != INVALID_FILE_ATTRIBUTES) return Failed(ERROR_FILE_EXISTS);
        const auto part = NativePath(PartialCopyPath(to));
        if (!part) return Failed(ERROR_INVALID_NAME);
        DeleteFileW(part->c_str());  // a leftover of an earlier copy that was interrupted
        if (!CopyFileExW(src->c_str(), part->c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
            const DWORD err = GetLastError();
            DeleteFileW(part->c_str());
            return Failed(err);
        }
        if (!MoveFileExW(part->c_str(), dst->c_str(), MOVEFILE_WRITE_THROUGH)) {
            const DWORD err = GetLastError();
            DeleteFileW(part->c_str());
            return Failed(err);
        }
        if (!DeleteFileW(src->c_str())) {
            const DWORD err = GetLastError();
            DeleteFileW(dst->c_str());
            return Failed(err);
        }
        return true;
    }
    bool MoveToSystemTrash(const std::string& path, std::string* inTrash) override {
        // The shell does not say where in the Recycle Bin the file went.
        if (inTrash != nullptr) inTrash->clear();
        if (!FileExists(path)) return false;
        const auto wide = Utf8ToWide(path);
        if (!wide) return false;
        // The shell wants a full path; a wildcard would widen the operation to other files.
        if (wide->find_first_of(L"*?") != std::wstring::npos) return false;
        const DWORD need = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
        if (need == 0) return false;
        std::wstring from(need, L'\0');
        const DWORD got = GetFullPathNameW(wide->c_str(), need, from.data(), nullptr);
        if (got == 0 || got >= need) return false;
        from.resize(got);
        const std::wstring list = from + L'\0';  // with the terminator of c_str(): two NULs end the list
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = list.c_str();
        // No questions and no error boxes; the one prompt left is the shell's warning
        // before it would delete the file for good because it cannot be recycled.
        op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT | FOF_WANTNUKEWARNING;
        if (SHFileOperationW(&op) != 0 || op.fAnyOperationsAborted) return false;
        return GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES;
    }
    bool ReplaceFile(const std::string& path, const std::string& content) override {
        const auto target = NativePath(path);
        if (!target) return false;
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount64());
            const auto wtmp = NativePath(tmp);
            if (!wtmp) return false;
            Handle h(CreateFileW(wtmp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!h) {
                if (GetLastError() == ERROR_FILE_EXISTS) continue;
                return false;
            }
            bool ok = WriteAll(h.get(), content) && FlushFileBuffers(h.get()) != 0;
            ok = h.Reset() && ok;
            ok = ok && MoveFileExW(wtmp->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            if (!ok) DeleteFileW(wtmp->c_str());
            return ok;
        }
        return false;
    }
    CreateResult CreateNewFile(const std::string& path, const std::string& content, bool /*executable: by extension*/) override {
        const auto p = NativePath(path);
        if (!p) {
            Failed(ERROR_INVALID_NAME);
            return CreateResult::Failed;
        }
        // CREATE_NEW fails on anything already there, a link included.
        Handle h(CreateFileW(p->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h) {
            const DWORD err = GetLastError();
            Failed(err);
            return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? CreateResult::Exists : CreateResult::Failed;
        }
        bool ok = WriteAll(h.get(), content);
        DWORD err = GetLastError();
        if (!h.Reset() && ok) {
            ok = false;
            err = GetLastError();
        }
        if (ok) return CreateResult::Created;
        DeleteFileW(p->c_str());
        Failed(err);
        return CreateResult::Failed;
    }
    bool AppendFile(const std::string& path, const std::string& content) override {
        const auto p = NativePath(path);
        if (!p) return Failed(ERROR_INVALID_NAME);
        Handle h(CreateFileW(p->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h) return Failed();
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(h.get(), &size)) return Failed();
        LARGE_INTEGER end{};
        if (!SetFilePointerEx(h.get(), end, nullptr, FILE_END)) return Failed();
        if (WriteAll(h.get(), content) && FlushFileBuffers(h.get())) return h.Reset() || Failed();
        const DWORD err = GetLastError();
        // A line written in part would run into the next one.
        if (SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN)) SetEndOfFile(h.get());
        return Failed(err);
    }
    bool RemoveFile(const std::string& path) override {
        const auto p = NativePath(path);
        if (!p) return Failed(ERROR_INVALID_NAME);
        return DeleteFileW(p->c_str()) != 0 || Failed();
    }
    bool ReadMeta(const std::string& path, FileMeta& out) override {
        const auto p = NativePath(path);
        if (!p) return Failed(ERROR_INVALID_NAME);
        WIN32_FILE_ATTRIBUTE_DATA d{};
        if (!GetFileAttributesExW(p->c_str(), GetFileExInfoStandard, &d)) return Failed();
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Failed(ERROR_INVALID_PARAMETER);
        out.mode = d.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                         FILE_ATTRIBUTE_ARCHIVE);
        out.owner = out.group = -1;
        out.accessStamp = StampOf(d.ftLastAccessTime);
        out.writeStamp = StampOf(d.ftLastWriteTime);
        return true;
    }
    LinkResult ReplaceWithLink(const std::string& existing, const std::string& path) override {
        const auto target = NativePath(path);
        const auto source = NativePath(existing);
        const auto temp = NativePath(ReplacementPath(path));
        if (!target || !source || !temp) {
            Failed(ERROR_INVALID_NAME);
            return LinkResult::Failed;
        }
        FileInfo own, other;
        if (!Stat(path, own) || !Stat(existing, other)) {
            Failed();
            return LinkResult::Failed;
        }
        if (own.identity.device != other.identity.device) {
            Failed(ERROR_NOT_SAME_DEVICE);
            return LinkResult::OtherFileSystem;
        }
        if (own.identity == other.identity) return LinkResult::Linked;
        DeleteFileW(temp->c_str());  // a leftover of a run that was stopped between its two steps
        if (!CreateHardLinkW(temp->c_str(), source->c_str(), nullptr)) {
            const DWORD err = GetLastError();
            Failed(err);
            if (err == ERROR_NOT_SAME_DEVICE) return LinkResult::OtherFileSystem;
            if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED) return LinkResult::NotSupported;
            return LinkResult::Failed;
        }
        if (!MoveFileExW(temp->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD err = GetLastError();
            DeleteFileW(temp->c_str());
            Failed(err);
            return LinkResult::Failed;
        }
        return LinkResult::Linked;
    }
    bool ReplaceWithCopy(const std::string& path, const FileMeta& meta) override {
        const auto target = NativePath(path);
        const auto part = NativePath(PartialCopyPath(path));
        if (!target || !part) return Failed(ERROR_INVALID_NAME);
        DeleteFileW(part->c_str());  // a leftover of an earlier copy that was interrupted
        if (!CopyFileExW(target->c_str(), part->c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
            const DWORD err = GetLastError();
            DeleteFileW(part->c_str());
            return Failed(err);
        }
        bool ok = false;
        DWORD err = ERROR_SUCCESS;
        {
            Handle h(CreateFileW(part->c_str(), FILE_WRITE_ATTRIBUTES | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
            const auto ticks = [](std::int64_t ns) {
                const auto t = static_cast<std::uint64_t>(ns / 100 + 116444736000000000LL);
                FILETIME ft;
                ft.dwLowDateTime = static_cast<DWORD>(t);
                ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
                return ft;
            };
            const FILETIME access = ticks(meta.accessStamp), write = ticks(meta.writeStamp);
            ok = h && SetFileTime(h.get(), nullptr, &access, &write) && FlushFileBuffers(h.get());
            if (!ok) err = GetLastError();
        }
        ok = ok && (SetFileAttributesW(part->c_str(), meta.mode == 0 ? FILE_ATTRIBUTE_NORMAL : meta.mode) ||
                    ((err = GetLastError()), false));
        ok = ok && (MoveFileExW(part->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
                    ((err = GetLastError()), false));
        if (!ok) {
            SetFileAttributesW(part->c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(part->c_str());
            return Failed(err);
        }
        return true;
    }
    // Windows offers no call that shares blocks only after comparing the bytes.
    ShareResult ShareBlocks(const std::string&, const std::string&) override {
        SetLastFailure("this system cannot share blocks between files");
        return ShareResult::NotSupported;
    }
};

// cmd reads a batch line of at most 8191 characters; a longer one would be cut
// and its rest could be read as a command of its own.
constexpr std::size_t kMaxScriptLine = 8000;

std::string ScriptLiteral(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '%') {
            out += "%%";
        } else if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
            // No Windows name holds these; they could end the quoted text or the line.
            // '|' is not a wildcard and no name holds it either, so the script then fails.
            out.push_back('|');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string SetLine(const std::string& prefix, const std::string& name, const std::string& value) {
    std::string line = prefix + "SET \"" + name + "=" + ScriptLiteral(value) + "\"";
    // An empty value makes the move fail.
    if (line.size() > kMaxScriptLine) line = prefix + "SET \"" + name + "=\"";
    return line + "\r\n";
}

// cmd reads batch files in the console's code page, which is the OEM code page
// unless the user changed it.  Text that code page cannot hold stays UTF-8.
std::string ToScriptEncoding(const std::string& text) {
    if (GetOEMCP() == CP_UTF8) return text;
    const auto wide = Utf8ToWide(text);
    if (!wide || wide->empty()) return text;
    const int len = static_cast<int>(wide->size());
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide->data(), len, nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return text;
    std::string out(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide->data(), len, out.data(), n, nullptr, &usedDefault) != n ||
        usedDefault) {
        return text;
    }
    return out;
}

}  // namespace

FileSystem& NativeFileSystem() {
    static Win32FileSystem fs;
    return fs;
}

std::optional<std::string> GetEnv(const std::string& name) {
    // Names are compared without regard to case by Windows itself; "=" cannot be part of one.
    if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
    const auto wname = Utf8ToWide(name);
    if (!wname || wname->find(L'\0') != std::wstring::npos) return std::nullopt;
    std::wstring buf(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname->c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) {
            buf.resize(n);
            return WideToUtf8(buf);
        }
        buf.assign(n, L'\0');  // n counts the terminator here
    }
}

LocalTime Now() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return FromSystemTime(st);
}

LocalTime LocalTimeOfStamp(std::int64_t writeStamp) {
    // StampOf backwards: every stamp it gives is a whole number of 100 ns.
    const auto ticks = static_cast<std::uint64_t>(writeStamp / 100 + 116444736000000000LL);
    FILETIME ft{};
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ToLocal(ft);
}

// The Recycle Bin is the shell's own: nothing to install.
void EnableDesktopTrash() {}

unsigned UsableCores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Handles have no per-process limit worth raising.
void RaiseOpenFileLimit() {}

// The process heap gives free pages back by itself, and all threads share it.
void ReleaseFreeMemory() {}
void ShareOneHeap() {}

// The process heap has no such settings, and large pages need a privilege a desktop user seldom holds.
void TuneAllocator(char**, bool) {}

std::int64_t StampNow() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return StampOf(ft);
}

// The system does not say when it writes mapped pages out.
std::int64_t DirtyPageWriteBackNs() { return -1; }

// Cached data lives beside the program's other per-user data.
std::string CacheHome() { return DataHome(); }

std::string DataHome() {
    auto home = GetEnv("LOCALAPPDATA");
    // Only an absolute folder: a relative one would follow the working folder.
    if (!home || !IsFullPath(*home)) return {};
    std::string h = std::move(*home);
    // "C:\" becomes "C:", so that appending "\Twinsweep" gives one separator.
    while (h.size() > 2 && (h.back() == '\\' || h.back() == '/')) h.pop_back();
    return h;
}

bool IsFullPath(const std::string& p) {
    const auto isSep = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && isSep(p[2]);
    const bool unc = p.size() >= 3 && isSep(p[0]) && isSep(p[1]);
    return drive || unc;
}

namespace {

class HandleLock final : public FileLock {
public:
    explicit HandleLock(HANDLE h) : h_(h) {}

private:
    Handle h_;
};

}  // namespace

std::unique_ptr<FileLock> LockFile(const std::string& path, int waitMs) {
    const auto p = NativePath(path);
    if (!p) {
        Failed(ERROR_INVALID_NAME);
        return nullptr;
    }
    // No sharing: a second open fails until this handle is closed.
    for (int waited = 0;; waited += 10) {
        Handle h(CreateFileW(p->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h) return std::make_unique<HandleLock>(h.release());
        const DWORD err = GetLastError();
        if (err != ERROR_SHARING_VIOLATION || waited >= waitMs) {
            Failed(err);
            return nullptr;
        }
        Sleep(10);
    }
}

// A copy in progress keeps its partial file open without sharing deletion,
// so only a leftover can be deleted.
PartialCopy ClearPartialCopy(const std::string& path) {
    const auto p = NativePath(path);
    if (!p) return PartialCopy::None;
    if (DeleteFileW(p->c_str())) return PartialCopy::Removed;
    const DWORD err = GetLastError();
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED ? PartialCopy::InProgress : PartialCopy::None;
}

// The Recycle Bin is no folder under the data home.
std::string DesktopTrashFolder() { return {}; }

std::string DefaultTrashText() { return "%USERPROFILE%\\Desktop\\Twinsweep"; }

std::string UndoScriptSuffix() { return ".bat"; }

// Inside double quotes cmd takes & | < > ( ) ^ and spaces literally; "%" still
// expands in a batch file and is doubled; "!" is inert because the script turns
// delayed expansion off before its first SET.
std::string UndoScriptQuote(const std::string& path) { return "\"" + ScriptLiteral(path) + "\""; }

std::string UndoScriptText(const std::string& original, const std::string& moved) {
    std::string text = SetLine("@SETLOCAL DISABLEDELAYEDEXPANSION & ", "ORIGINAL", original);
    text += SetLine("", "MOVED_LOC", moved);
    text += "\r\n";
    // MOVE replaces an existing target without asking inside a batch file: look first.
    text +=
        "IF EXIST \"%ORIGINAL%\" (ECHO Not restored: \"%ORIGINAL%\" exists 1>&2 & EXIT /B 1) "
        "ELSE MOVE /-Y \"%MOVED_LOC%\" \"%ORIGINAL%\"\r\n";
    return ToScriptEncoding(text);
}

}  // namespace platform
