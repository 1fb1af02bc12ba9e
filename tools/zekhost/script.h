// The container's script: one statement per line, parsed and bound to the control's members by
// the dispatch table, then run against the control.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "event_log.h"
#include "platform/automation/automation.h"
#include "platform/automation/framework.h"

namespace zekhost {

// A literal of a script line.
struct Value {
    enum Kind { Number, Text, Char, List } kind = Number;
    long long number = 0;
    std::string text;
    std::vector<long long> list;
    std::string Show() const;
};

struct Statement {
    enum Kind { Call, Put, Print, Wait, Expect, Sleep, Echo } kind = Call;
    int line = 0;
    std::string name;          // member, event, or "result" for an expect of the last result
    std::vector<Value> values; // arguments; the value of a put or an expect; a wait's matches
    long long ms = 0;          // a wait's time-out, a sleep's length
    std::string text;          // an echo's text
};

// A fault in a script line: where and what was expected.
struct ScriptError {
    int line;
    std::string message;
};

// Parses the whole text; ${NAME} is replaced by the environment variable NAME first. Returns
// false with *error on the first line it cannot read.
bool ParseScript(const std::string& text, std::vector<Statement>* out, ScriptError* error);

// What `--help` prints about the script's verbs.
const char* ScriptHelp();

enum RunResult { kRunOk = 0, kRunFailed = 1, kRunScriptError = 2 };

// Runs the statements against the control, printing each call's result and every event.
class Runner {
  public:
    Runner(IDispatch* control, EventLog* log, FILE* out, std::string file)
        : control_(control), log_(log), out_(out), file_(std::move(file)) {}
    // kRunOk, kRunFailed (a wait or expect failed) or kRunScriptError (a line that cannot be
    // bound or called); the message goes to stderr.
    RunResult Run(const std::vector<Statement>& script);

  private:
    RunResult Fail(const Statement& s, const std::string& message, RunResult r);
    RunResult Call(const Statement& s);
    RunResult Put(const Statement& s);
    RunResult Print(const Statement& s);
    RunResult Wait(const Statement& s);
    RunResult Expect(const Statement& s);
    void Pump(long long ms);
    // A property's value, read through the dispatch interface.
    bool Read(const automation::MemberInfo& m, VARIANT* value);

    IDispatch* control_;
    EventLog* log_;
    FILE* out_;
    std::string file_;
    std::string result_ = "<none>"; // the last call's result, as text
};

} // namespace zekhost
