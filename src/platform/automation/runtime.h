// What the Linux runtime adds to the automation functions: the registration store behind the
// registry functions (a seam for tests), the system classes it serves itself, and the message
// loop of a container's thread over the windows created on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/automation/automation.h"

namespace automation {

// One value of a key: REG_SZ text or REG_DWORD number.
struct RegValue {
    DWORD type = REG_SZ;
    std::string text;
    DWORD number = 0;
};

// The keys under HKEY_CLASSES_ROOT. Paths are backslash-separated and compared without case;
// the empty value name is the key's default value.
class RegistryStore {
  public:
    virtual ~RegistryStore() = default;
    virtual LSTATUS CreateKey(const std::string& path) = 0;
    virtual LSTATUS SetValue(const std::string& path, const std::string& name,
                             const RegValue& value) = 0;
    virtual LSTATUS GetValue(const std::string& path, const std::string& name, RegValue* value) = 0;
    virtual bool KeyExists(const std::string& path) = 0;
    // Removes the key, its subkeys and their values; ERROR_FILE_NOT_FOUND when it is absent.
    virtual LSTATUS DeleteTree(const std::string& path) = 0;
};

// Keys held in memory; the file store works on one, and tests derive failing stores from it.
class MemoryRegistryStore : public RegistryStore {
  public:
    LSTATUS CreateKey(const std::string& path) override;
    LSTATUS SetValue(const std::string& path, const std::string& name,
                     const RegValue& value) override;
    LSTATUS GetValue(const std::string& path, const std::string& name, RegValue* value) override;
    bool KeyExists(const std::string& path) override;
    LSTATUS DeleteTree(const std::string& path) override;

    // The whole store as text, one "[key]" line per key followed by its "name=t:value" lines,
    // and back; Parse returns false (and keeps what it read) on a malformed line.
    std::string Serialize() const;
    bool Parse(const std::string& text);
    void Clear() { keys_.clear(); }

  private:
    struct Key {
        std::string path;                         // as first written
        std::map<std::string, std::string> names; // lower-case -> as written
        std::map<std::string, RegValue> values;   // lower-case name -> value
    };
    std::map<std::string, Key> keys_; // lower-case path -> key
};

// Installs the store the registry functions use; null goes back to the file store
// ($XDG_CONFIG_HOME/zek/registry, ~/.config when unset). Returns the previous one.
RegistryStore* SetRegistryStore(RegistryStore* store);
std::string RegistryFilePath();

// Classes the runtime serves itself (the component categories manager). A test takes one away
// to see how its callers cope with a system that lacks it.
void SetSystemClassAvailable(REFCLSID clsid, bool available);

// The text form of a GUID, narrow: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string GuidText(REFGUID guid);
bool GuidFromText(const std::string& text, GUID* guid);

// The message loop of a container's thread. A window created on a thread attaches its
// descriptor (readable while messages are queued) and the function that delivers them.
using PumpProc = void (*)(void* context);
void AttachThreadWindow(int fd, PumpProc pump, void* context);
void DetachThreadWindow(int fd);
// Waits at most `ms` for a message to a window of the calling thread, then delivers what is
// queued to every window of the thread. Returns the number of windows that had messages.
int PumpThreadMessages(uint32_t ms);

} // namespace automation
