/*
 * Joins a list's texts into one string, and loads or saves the list as lines of key=value text.
 * Loading reads the file whole, then LoadFromText cuts it into lines and has SplitKeyValue part
 * key from value. Loaded lines join what the list already holds, keyed ones placed by key rather
 * than in file order.
 */
#include "containers/GenList.h"

#include <ios>

#include "platform/Platform.h"

std::string GStringList::Join(const std::string& separator, bool leading, bool trailing) const {
    std::string out;
    for (Node* n = Head; n != nullptr; n = n->Next) {
        // Tests the text so far, not the position: "", "a", "", "b" with "," give "a,,b".
        if (!out.empty()) out += separator;
        out += n->Data;
    }
    if (leading) out.insert(0, separator);
    if (trailing) out += separator;
    return out;
}

bool GStringList::SplitKeyValue(const std::string& line, const std::string& separator, std::string& key,
                                std::string& value) {
    key.clear();
    value.clear();
    if (line.empty()) return false;
    const auto pos = line.find(separator);
    if (pos == std::string::npos) return false;
    key = line.substr(0, pos);
    // Later separators stay in the value: "a=b=c" gives "a" and "b=c".
    value = line.substr(pos + separator.size());
    return true;
}

bool GStringList::LoadFromFile(const std::string& fileName, bool valuesOnly) {
    if (fileName.empty()) return false;
    auto file = platform::Fs().OpenRead(fileName);
    if (!file) return false;
    std::string content;
    char buf[65536];
    for (;;) {
        const auto r = file->Read(buf, sizeof buf);
        if (r < 0) throw std::ios_base::failure("Read error in " + fileName);
        if (r == 0) break;
        content.append(buf, static_cast<std::size_t>(r));
    }
    // Parsing starts only after the last read, so a read error throws with the list unchanged.
    return LoadFromText(content, valuesOnly);
}

bool GStringList::LoadFromText(std::string content, bool valuesOnly) {
    // Ctrl-Z ends a text file.
    if (const auto eof = content.find('\x1a'); eof != std::string::npos) content.resize(eof);

    bool added = false;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const auto end = content.find_first_of("\r\n", pos);
        const std::string line = content.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos) {
            pos = content.size();
        } else {
            // "\r\n" counts as one line end: in "a\r\nb" end is 1 and pos becomes 3.
            pos = end + (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n' ? 2 : 1);
        }
        if (line.empty() || line[0] == '#') continue;
        std::string key, value;
        if (!valuesOnly && SplitKeyValue(line, "=", key, value)) {
            AddKeyValue(std::move(key), std::move(value));
        } else {
            AddValue(line);
        }
        added = true;
    }
    return added;
}

std::string GStringList::SaveToText(bool valuesOnly) const {
    std::string content;
    for (Node* n = Head; n != nullptr; n = n->Next) {
        // A keyless node is written as "=data"; the leading "=" lets data such as "a=b" load back
        // whole, without a key.
        if (!valuesOnly) content += n->Key + "=";
        content += n->Data;
        content += "\r\n";
    }
    return content;
}

bool GStringList::SaveToFile(const std::string& fileName, bool valuesOnly) const {
    if (fileName.empty()) return false;
    return platform::Fs().ReplaceFile(fileName, SaveToText(valuesOnly));
}
