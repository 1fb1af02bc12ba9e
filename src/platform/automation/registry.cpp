// The registration store: keys and values under HKEY_CLASSES_ROOT, kept in memory or in a file
// that is rewritten whole and renamed into place, under a lock shared by every process.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/automation/runtime.h"

namespace automation {

namespace {

// Implements the Reg* calls on a hierarchy of keys and values addressed by backslash-separated
// paths and compared without case. A call on a key's contents turns its handle and subkey into one
// full path with KeyPath, then hands it to whatever Store() returns: the store installed by
// SetRegistryStore, or else the file store. The file store keeps no data between calls: it locks,
// parses the file into a fresh MemoryRegistryStore, applies the operation there and, for a change,
// serializes the result back. Parse and Serialize mirror each other, so the text format must
// change in both together.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "a\\b\\" and "\\a\\b" name the key "a\\b".
std::string CleanPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

// Escapes the backslash, line breaks and `special` (the character that ends the field).
std::string Escape(const std::string& s, char special) {
    std::string out;
    for (char c : s) {
        // Parse splits the text with getline, so a raw line break would end the record early.
        // Testing it first also covers the case where `special` is itself the line break.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\\' || c == special)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Reads an escaped text up to `stop` (or the end); *pos ends on the stop character.
std::string Unescape(const std::string& s, size_t* pos, char stop) {
    std::string out;
    size_t i = *pos;
    for (; i < s.size() && s[i] != stop; i++) {
        // A backslash takes the next character literally, except that n stands for a line break:
        // a\=b reads as a=b without stopping at the equals sign. A lone backslash at the very end
        // is kept as it is.
        if (s[i] == '\\' && i + 1 < s.size()) {
            i++;
            out.push_back(s[i] == 'n' ? '\n' : s[i]);
        } else {
            out.push_back(s[i]);
        }
    }
    *pos = i;
    return out;
}

} // namespace

// Keys are stored flat, each under its full lower-case path, so the hierarchy exists only in the
// paths. The empty path is the root, which cannot be created and never has an entry.
LSTATUS MemoryRegistryStore::CreateKey(const std::string& path) {
    std::string p = CleanPath(path);
    if (p.empty())
        return ERROR_INVALID_PARAMETER;
    // Every key on the way exists too, as in the registry.
    for (size_t i = 0; i <= p.size(); i++) {
        // For A\B the prefixes are A at i = 1 and A\B at i = 3, where the end of the path counts
        // as a separator. A key that exists keeps the spelling it was first created with.
        if (i == p.size() || p[i] == '\\') {
            std::string part = p.substr(0, i);
            Key& k = keys_[Lower(part)];
            if (k.path.empty())
                k.path = part;
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS MemoryRegistryStore::SetValue(const std::string& path, const std::string& name,
                                      const RegValue& value) {
    LSTATUS st = CreateKey(path);
    if (st != ERROR_SUCCESS)
        return st;
    // CreateKey has just made this entry, so the lookup finds it. `names` and `values` share the
    // lower-case name and must be written together, because Serialize looks up the spelling of
    // each value. Setting a value again replaces its spelling too.
    Key& k = keys_[Lower(CleanPath(path))];
    k.names[Lower(name)] = name;
    k.values[Lower(name)] = value;
    return ERROR_SUCCESS;
}

// A missing key and a missing value give the same status, and `*value` is then left untouched.
LSTATUS MemoryRegistryStore::GetValue(const std::string& path, const std::string& name,
                                      RegValue* value) {
    auto it = keys_.find(Lower(CleanPath(path)));
    if (it == keys_.end())
        return ERROR_FILE_NOT_FOUND;
    auto v = it->second.values.find(Lower(name));
    if (v == it->second.values.end())
        return ERROR_FILE_NOT_FOUND;
    *value = v->second;
    return ERROR_SUCCESS;
}

bool MemoryRegistryStore::KeyExists(const std::string& path) {
    return keys_.count(Lower(CleanPath(path))) != 0;
}

LSTATUS MemoryRegistryStore::DeleteTree(const std::string& path) {
    std::string p = Lower(CleanPath(path));
    if (p.empty() || keys_.count(p) == 0)
        return ERROR_FILE_NOT_FOUND;
    // The trailing backslash limits the match to real descendants: deleting clsid\a removes
    // clsid\a\x but leaves clsid\ab alone.
    std::string prefix = p + "\\";
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first == p || it->first.compare(0, prefix.size(), prefix) == 0)
            it = keys_.erase(it);
        else
            ++it;
    }
    return ERROR_SUCCESS;
}

// Writes a [path] line for each key, then its values as name=d:number or name=s:text. The default
// value has an empty name, so its line starts with the equals sign.
std::string MemoryRegistryStore::Serialize() const {
    std::ostringstream out;
    for (const auto& [lower, key] : keys_) {
        out << '[' << Escape(key.path, ']') << "]\n";
        for (const auto& [lname, value] : key.values) {
            out << Escape(key.names.at(lname), '=') << '=';
            if (value.type == REG_DWORD)
                out << "d:" << value.number << '\n';
            else
                out << "s:" << Escape(value.text, '\n') << '\n';
        }
    }
    return out.str();
}

// Adds to what the store already holds, so callers pass an empty one. A malformed line stops it
// with false and the keys read so far remain; the result must then be discarded.
bool MemoryRegistryStore::Parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        size_t pos = 0;
        if (line[0] == '[') {
            pos = 1;
            current = Unescape(line, &pos, ']');
            // Unescape leaves `pos` at the end of the line when it finds no closing bracket.
            if (pos >= line.size() || CreateKey(current) != ERROR_SUCCESS)
                return false;
            continue;
        }
        if (current.empty())
            return false;
        std::string name = Unescape(line, &pos, '=');
        // `pos` is on the equals sign and must be followed by a type letter and a colon. In n=d:7
        // it is 1, the letter is at 2, the colon at 3, and adding 3 puts it on the 7. Without an
        // equals sign `pos` is the line's length, which fails the first test.
        if (pos + 3 > line.size() || line[pos + 2] != ':')
            return false;
        char type = line[pos + 1];
        pos += 3;
        RegValue v;
        if (type == 'd') {
            v.type = REG_DWORD;
            v.number = static_cast<DWORD>(std::strtoul(line.c_str() + pos, nullptr, 10));
        } else if (type == 's') {
            // getline has removed the line break, so this reads to the end of the line.
            v.text = Unescape(line, &pos, '\n');
        } else {
            return false;
        }
        SetValue(current, name, v);
    }
    return true;
}

namespace {

// The file store: every operation reads the file, applies itself and, when it changed
// something, writes a new file beside it and renames it over the old one.
class FileRegistryStore : public RegistryStore {
  public:
    LSTATUS CreateKey(const std::string& path) override {
        return Change([&](MemoryRegistryStore& m) { return m.CreateKey(path); });
    }
    LSTATUS SetValue(const std::string& path, const std::string& name,
                     const RegValue& value) override {
        return Change([&](MemoryRegistryStore& m) { return m.SetValue(path, name, value); });
    }
    LSTATUS GetValue(const std::string& path, const std::string& name, RegValue* value) override {
        MemoryRegistryStore m;
        Locked lock(false);
        if (!Load(&m))
            return ERROR_ACCESS_DENIED;
        return m.GetValue(path, name, value);
    }
    bool KeyExists(const std::string& path) override {
        MemoryRegistryStore m;
        Locked lock(false);
        return Load(&m) && m.KeyExists(path);
    }
    LSTATUS DeleteTree(const std::string& path) override {
        return Change([&](MemoryRegistryStore& m) { return m.DeleteTree(path); });
    }

  private:
    // flock on a lock file beside the store, shared for reads and exclusive for changes.
    struct Locked {
        // The lock is on a separate file because Save replaces the store file by renaming: a lock
        // on the old file would not hold back a process opening the new one. The directory must
        // exist first, since O_CREAT makes only the file. A signal can interrupt the wait, hence
        // the retry.
        explicit Locked(bool exclusive) {
            std::string dir = Dir();
            MakeDirs(dir);
            fd = open((RegistryFilePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
                }
        }
        // Closing the descriptor also releases the flock; O_CLOEXEC keeps it from living on in a
        // program started with exec.
        ~Locked() {
            if (fd >= 0)
                close(fd);
        }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        int fd = -1;
    };

    static std::string Dir() {
        std::string p = RegistryFilePath();
        return p.substr(0, p.rfind('/'));
    }

    // Creates each directory from the top down: for /h/.config/zek it tries /h, /h/.config and
    // then /h/.config/zek. Results are ignored because existing directories fail too; a real
    // failure shows when the lock file is opened.
    static void MakeDirs(const std::string& dir) {
        for (size_t i = 1; i <= dir.size(); i++) {
            if (i == dir.size() || dir[i] == '/')
                mkdir(dir.substr(0, i).c_str(), 0700);
        }
    }

    // A file that does not exist yet counts as an empty store. Any other failure to open it
    // returns false, which keeps Change from replacing a store it could not read.
    static bool Load(MemoryRegistryStore* m) {
        FILE* f = std::fopen(RegistryFilePath().c_str(), "rb");
        if (f == nullptr)
            return errno == ENOENT;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
        return m->Parse(text);
    }

    static bool Save(const MemoryRegistryStore& m) {
        std::string path = RegistryFilePath();
        // The temporary file sits in the same directory because rename replaces atomically only
        // within one file system. A reader finds either the old content or the new, never a part.
        std::string tmp = path + ".new." + std::to_string(getpid());
        std::string text = m.Serialize();
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool ok = true;
        for (size_t off = 0; ok && off < text.size();) {
            ssize_t w = write(fd, text.data() + off, text.size() - off);
            if (w < 0 && errno == EINTR)
                continue;
            // A short write advances `off` and the loop sends the rest; a write of zero bytes
            // counts as failure, so the loop cannot spin.
            ok = w > 0;
            off += ok ? static_cast<size_t>(w) : 0;
        }
        // The data must reach the disk before the rename, or a crash could leave the store's name
        // on an incomplete file. The close stands first in its condition so that the descriptor is
        // closed even after a failed write.
        ok = ok && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (ok && rename(tmp.c_str(), path.c_str()) == 0)
            return true;
        unlink(tmp.c_str());
        return false;
    }

    // The exclusive lock spans the load, the change and the save; taken for the save alone, two
    // processes could load the same state and one would erase the other's change. When `apply`
    // fails, the file is not rewritten.
    template <typename F> LSTATUS Change(F apply) {
        MemoryRegistryStore m;
        Locked lock(true);
        if (lock.fd < 0 || !Load(&m))
            return ERROR_ACCESS_DENIED;
        LSTATUS st = apply(m);
        if (st != ERROR_SUCCESS)
            return st;
        return Save(m) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    }
};

FileRegistryStore g_fileStore;
std::mutex g_storeLock;
RegistryStore* g_store = nullptr;

// The mutex covers the pointer, not the operation that follows, so a store being replaced must
// outlive calls already using it.
RegistryStore* Store() {
    std::lock_guard<std::mutex> lock(g_storeLock);
    return g_store != nullptr ? g_store : &g_fileStore;
}

// An open key: the path it names. HKEY_CLASSES_ROOT is the root itself.
struct OpenKey {
    std::string path;
};

// Joins the handle's path and the subkey, either of which may be empty: the root with a null
// subkey gives an empty path, which callers that change the store refuse. The root is a predefined
// handle and must not be dereferenced as an OpenKey.
bool KeyPath(HKEY key, LPCSTR sub, std::string* out) {
    std::string base;
    if (key != HKEY_CLASSES_ROOT) {
        if (key == nullptr)
            return false;
        base = reinterpret_cast<OpenKey*>(key)->path;
    }
    std::string s = sub != nullptr ? sub : "";
    *out = base.empty() ? s : s.empty() ? base : base + "\\" + s;
    return true;
}

} // namespace

// Null brings the file store back. Nothing is deleted here: the caller keeps ownership of both the
// new store and the one returned.
RegistryStore* SetRegistryStore(RegistryStore* store) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    RegistryStore* old = g_store;
    g_store = store;
    return old;
}

std::string RegistryFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require. With /cfg the result is
    // /cfg/zek/registry; with only HOME=/h it is /h/.config/zek/registry.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "/tmp") + "/.config";
    }
    return base + "/zek/registry";
}

} // namespace automation

using automation::RegValue;

// The handle is a heap-allocated OpenKey that the caller must give to RegCloseKey. It holds just a
// path, so it stays usable after the key is deleted, and setting a value through it creates the
// key again.
LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, HKEY* phkResult) {
    std::string path;
    if (phkResult == nullptr || !automation::KeyPath(hKey, lpSubKey, &path) || path.empty())
        return ERROR_INVALID_PARAMETER;
    LSTATUS st = automation::Store()->CreateKey(path);
    if (st != ERROR_SUCCESS)
        return st;
    *phkResult = reinterpret_cast<HKEY>(new automation::OpenKey{path});
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (hKey == nullptr)
        return ERROR_INVALID_HANDLE;
    if (hKey != HKEY_CLASSES_ROOT)
        delete reinterpret_cast<automation::OpenKey*>(hKey);
    return ERROR_SUCCESS;
}

LSTATUS RegSetKeyValueA(HKEY hKey, LPCSTR lpSubKey, LPCSTR lpValueName, DWORD dwType,
                        LPCVOID lpData, DWORD cbData) {
    std::string path;
    if (!automation::KeyPath(hKey, lpSubKey, &path) || path.empty())
        return ERROR_INVALID_PARAMETER;
    RegValue v;
    v.type = dwType;
    if (dwType == REG_SZ) {
        const char* text = static_cast<const char*>(lpData);
        // The text ends at the first null or after `cbData` bytes, so it may come with or without
        // its terminator.
        v.text = text != nullptr ? std::string(text, strnlen(text, cbData)) : "";
    } else if (dwType == REG_DWORD) {
        if (lpData == nullptr || cbData != sizeof(DWORD))
            return ERROR_INVALID_PARAMETER;
        std::memcpy(&v.number, lpData, sizeof(DWORD));
    } else {
        return ERROR_UNSUPPORTED_TYPE;
    }
    return automation::Store()->SetValue(path, lpValueName != nullptr ? lpValueName : "", v);
}

LSTATUS RegGetValueA(HKEY hkey, LPCSTR lpSubKey, LPCSTR lpValue, DWORD dwFlags, DWORD* pdwType,
                     void* pvData, DWORD* pcbData) {
    std::string path;
    if (!automation::KeyPath(hkey, lpSubKey, &path))
        return ERROR_INVALID_PARAMETER;
    RegValue v;
    LSTATUS st = automation::Store()->GetValue(path, lpValue != nullptr ? lpValue : "", &v);
    if (st != ERROR_SUCCESS)
        return st;
    // The caller's flags must admit the stored type; no conversion between text and number takes
    // place.
    if ((v.type == REG_SZ && (dwFlags & RRF_RT_REG_SZ) == 0) ||
        (v.type == REG_DWORD && (dwFlags & RRF_RT_REG_DWORD) == 0))
        return ERROR_UNSUPPORTED_TYPE;
    if (pdwType != nullptr)
        *pdwType = v.type;
    // Text needs room for its terminator: abc takes 4 bytes.
    DWORD need = v.type == REG_SZ ? static_cast<DWORD>(v.text.size() + 1) : sizeof(DWORD);
    // With neither a buffer nor a size this only checks that the value exists with an accepted
    // type. A buffer of unknown size is refused.
    if (pcbData == nullptr)
        return pvData == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    // A null buffer asks for the size and succeeds. One that is too small gets ERROR_MORE_DATA and
    // the needed size, with nothing copied.
    if (pvData == nullptr || *pcbData < need) {
        *pcbData = need;
        return pvData == nullptr ? ERROR_SUCCESS : ERROR_MORE_DATA;
    }
    if (v.type == REG_SZ)
        std::memcpy(pvData, v.text.c_str(), need);
    else
        std::memcpy(pvData, &v.number, sizeof(DWORD));
    *pcbData = need;
    return ERROR_SUCCESS;
}

// A null subkey deletes the key the handle names. The empty path is refused, so the whole root
// cannot be removed this way.
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    std::string path;
    if (!automation::KeyPath(hKey, lpSubKey, &path) || path.empty())
        return ERROR_INVALID_PARAMETER;
    return automation::Store()->DeleteTree(path);
}
