/*
 * Turns script text into statements and runs them against a control through IDispatch. ParseScript
 * splits the text into lines, and ParseLine expands variables and uses a Lexer to build one
 * Statement per line; errors travel as thrown ScriptError values and are caught in ParseScript.
 * Runner then executes the statements in order, looks names up in the member and event tables,
 * converts values to VARIANTs and stops at the first failure. Messages are pumped between
 * statements and during waits, which is when queued events can reach the log that Wait searches.
 * The text of the last successful call's result is kept in result_ for a later expect.
 */
#include "script.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "control/dispatch_table.h"
#include "platform/automation/framework.h"
#include "platform/automation/runtime.h"

namespace zekhost {

namespace {

// Applies to the line as written, before variables are replaced.
constexpr size_t kMaxLine = 4096;
// Counts the bytes of a quoted text after its escapes are resolved, so \n counts as one.
constexpr size_t kMaxText = 4096;

const char* TypeName(VARTYPE vt) {
    switch (vt) {
    case ZEK_VT_I4:
        return "long";
    case ZEK_VT_UI4:
        return "unsigned long";
    case ZEK_VT_I2:
        return "short";
    case ZEK_VT_I1:
        return "char";
    case ZEK_VT_UI1:
        return "unsigned char";
    case ZEK_VT_BSTR:
        return "BSTR";
    case ZEK_VT_PSTR:
        return "char*";
    case ZEK_VT_PLONG:
        return "long*";
    default:
        // ZEK_VT_PTR is compared here and not given a case of its own: if its value equalled one
        // of the cases above, a duplicate label would not compile.
        return vt == ZEK_VT_PTR ? "pointer" : "?";
    }
}

// Used in error messages; the form is name(long, BSTR), with the types taken from the member
// table.
std::string Signature(const automation::MemberInfo& m) {
    std::string s = std::string(m.name) + "(";
    for (int i = 0; i < m.params.count; i++)
        s += std::string(i ? ", " : "") + TypeName(m.params.vt[i]);
    return s + ")";
}

// Passwords never reach the trace: the property and the method arguments that carry one are
// printed as "***" (member name, argument index; -1 for a property's value).
struct Secret {
    // Compared with strcmp, so it has to match the member table's spelling exactly, including
    // case.
    const char* member;
    int argument;
};
constexpr Secret kSecrets[] = {{"RegPassword", -1},        {"KWEL_Login", 1},
                               {"KWEL_ChangePassword", 1}, {"KWEL_ChangePassword", 2},
                               {"KWEL_Open", 3},           {"K5_Open", 1}};

// The argument index counts from 0. Callers pass the name from the member table and not the one
// typed in the script, because this comparison is case-sensitive.
bool IsSecret(const char* member, int argument) {
    for (const Secret& x : kSecrets)
        if (argument == x.argument && std::strcmp(member, x.member) == 0)
            return true;
    return false;
}

bool IdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads one line's tokens.
class Lexer {
  public:
    // Keeps a reference to the line, so the string must outlive the lexer. The token methods skip
    // blanks first, which lets callers ask for the next token without caring about spacing.
    Lexer(const std::string& line, int number) : s_(line), line_(number) {}

    void Skip() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r'))
            p_++;
    }
    // A '#' ends the line only where a token could start. Inside quotes it is ordinary text,
    // because Quoted has already consumed it.
    bool AtEnd() {
        Skip();
        return p_ >= s_.size() || s_[p_] == '#';
    }
    bool Peek(char c) {
        Skip();
        return p_ < s_.size() && s_[p_] == c;
    }
    // Takes the remainder unparsed, so a '#' in echo's text is printed and does not start a
    // comment.
    std::string Rest() {
        Skip();
        return s_.substr(p_);
    }
    bool Ident(std::string* out) {
        Skip();
        if (p_ >= s_.size() || !IdentStart(s_[p_]))
            return false;
        size_t b = p_;
        while (p_ < s_.size() && IdentChar(s_[p_]))
            p_++;
        *out = s_.substr(b, p_ - b);
        return true;
    }
    // Throws unless the next token starts with c, and otherwise steps over it. The text in what is
    // only for the message.
    void Expect(char c, const char* what) {
        if (!Peek(c))
            throw ScriptError{line_, std::string("expected ") + what + Got()};
        p_++;
    }
    // Describes the current position for an error message, cut to 12 characters so that a long
    // line doesn't flood it.
    std::string Got() {
        Skip();
        if (p_ >= s_.size())
            return ", got the end of the line";
        return ", got '" + s_.substr(p_, 12) + (s_.size() - p_ > 12 ? "..." : "") + "'";
    }
    long long Integer(const char* what) {
        Skip();
        size_t b = p_;
        if (p_ < s_.size() && (s_[p_] == '-' || s_[p_] == '+'))
            p_++;
        size_t digits = p_;
        while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_])))
            p_++;
        // Rejects a missing digit and also a number that runs into a letter, such as 12ab. The
        // position goes back to the start first, so that Got shows the whole token, sign included.
        if (p_ == digits || (p_ < s_.size() && IdentChar(s_[p_]))) {
            p_ = b;
            throw ScriptError{line_, std::string("expected ") + what + Got()};
        }
        // strtoll reports overflow through errno but does not clear it on success, so an old
        // ERANGE would otherwise be taken for this number's.
        errno = 0;
        long long v = std::strtoll(s_.substr(b, p_ - b).c_str(), nullptr, 10);
        if (errno == ERANGE)
            throw ScriptError{line_, std::string("number out of range for ") + what};
        return v;
    }
    // The first character decides the kind: a double quote, a single quote or a bracket; anything
    // else has to be an integer.
    Value Literal() {
        Skip();
        Value v;
        if (p_ >= s_.size())
            throw ScriptError{line_, "expected a value (a number, \"text\", 'c' or [1,2])" + Got()};
        char c = s_[p_];
        if (c == '"') {
            v.kind = Value::Text;
            v.text = Quoted('"');
        } else if (c == '\'') {
            v.kind = Value::Char;
            std::string t = Quoted('\'');
            if (t.size() != 1)
                throw ScriptError{line_, "expected one character between ' and '"};
            // Both forms are kept: for 'A', number is 65, which is what a call or a property
            // assignment sends, and text is "A", which is what expect and wait compare.
            v.number = static_cast<unsigned char>(t[0]);
            v.text = t;
        } else if (c == '[') {
            v.kind = Value::List;
            p_++;
            // An empty list is accepted, and so is a trailing comma: after [1,2, the next round
            // sees the bracket and ends the loop.
            while (!Peek(']')) {
                if (v.list.size() == 64)
                    throw ScriptError{line_, "a list holds at most 64 numbers"};
                v.list.push_back(Integer("a number in the list"));
                if (!Peek(','))
                    break;
                p_++;
            }
            Expect(']', "']' to end the list");
        } else {
            v.number = Integer("a value (a number, \"text\", 'c' or [1,2])");
        }
        return v;
    }

  private:
    // Called with the position on the opening quote and leaves it just after the closing one. The
    // quote character q is also the terminator, so a text may hold a bare ' and a character a bare
    // ".
    std::string Quoted(char q) {
        p_++;
        std::string out;
        while (p_ < s_.size() && s_[p_] != q) {
            char c = s_[p_++];
            // The escape consumes the following character too, so an escaped quote can't end the
            // text. Apart from n, r and t, the character stands for itself, which covers \" and
            // \\.
            if (c == '\\' && p_ < s_.size()) {
                char e = s_[p_++];
                out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
            } else {
                out.push_back(c);
            }
            if (out.size() > kMaxText)
                throw ScriptError{line_, "a text is longer than 4096 bytes"};
        }
        if (p_ >= s_.size())
            throw ScriptError{line_, std::string("expected the closing ") + q};
        p_++;
        return out;
    }

    const std::string& s_;
    size_t p_ = 0;
    int line_;
};

// Replaces each ${NAME} before the line is split into tokens, so a value can supply part of a text
// or several arguments. A '$' without a brace stays as it is. An unset variable is an error, while
// one set to nothing simply adds nothing.
std::string Substitute(const std::string& line, int number) {
    std::string out;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '$' && i + 1 < line.size() && line[i + 1] == '{') {
            size_t end = line.find('}', i + 2);
            if (end == std::string::npos)
                throw ScriptError{number, "expected '}' to end the variable name"};
            std::string name = line.substr(i + 2, end - i - 2);
            const char* value = std::getenv(name.c_str());
            if (value == nullptr)
                throw ScriptError{number, "the variable " + name + " is not set"};
            out += value;
            // Continues after the closing brace, so a ${...} inside the inserted value is not
            // expanded again.
            i = end;
        } else {
            out.push_back(line[i]);
        }
    }
    return out;
}

// Builds the statement for one line that is neither blank nor only a comment. The verbs are tested
// before '=' and the call form, so a line starting with wait, expect, sleep, echo or print is
// never read as a member access.
Statement ParseLine(const std::string& raw, int number) {
    std::string line = Substitute(raw, number);
    Lexer lx(line, number);
    Statement s;
    s.line = number;
    std::string word;
    if (!lx.Ident(&word))
        throw ScriptError{number, "expected a member name or a verb" + lx.Got()};
    if (word == "wait") {
        s.kind = Statement::Wait;
        if (!lx.Ident(&s.name))
            throw ScriptError{number, "expected an event name after wait" + lx.Got()};
        std::vector<Value> values;
        while (!lx.AtEnd()) {
            // The wildcard is stored as the text "*", the form that EventLog::Take accepts for any
            // argument. A quoted "*" therefore means the same.
            if (lx.Peek('*')) {
                lx.Expect('*', "*");
                Value any;
                any.kind = Value::Text;
                any.text = "*";
                values.push_back(any);
                continue;
            }
            values.push_back(lx.Literal());
        }
        // The time-out is collected with the arguments and then split off. For wait OnCallEvent 0
        // 24 5000 the values are 0, 24 and 5000; 5000 becomes ms and 0 and 24 stay as arguments.
        if (values.empty() || values.back().kind != Value::Number || values.back().number < 0)
            throw ScriptError{number, "expected the time-out in milliseconds at the end of wait"};
        s.ms = values.back().number;
        values.pop_back();
        s.values = values;
        return s;
    }
    if (word == "expect") {
        s.kind = Statement::Expect;
        if (!lx.Ident(&s.name))
            throw ScriptError{number,
                              "expected 'result' or a property name after expect" + lx.Got()};
        s.values.push_back(lx.Literal());
    } else if (word == "sleep") {
        s.kind = Statement::Sleep;
        s.ms = lx.Integer("the milliseconds to sleep");
        if (s.ms < 0)
            throw ScriptError{number, "expected milliseconds of 0 or more"};
    } else if (word == "echo") {
        // Returns before the end-of-line check, because the rest of the line is the text itself.
        s.kind = Statement::Echo;
        s.text = lx.Rest();
        return s;
    } else if (word == "print") {
        s.kind = Statement::Print;
        if (!lx.Ident(&s.name))
            throw ScriptError{number, "expected a property name after print" + lx.Got()};
    } else if (lx.Peek('=')) {
        s.kind = Statement::Put;
        s.name = word;
        lx.Expect('=', "=");
        s.values.push_back(lx.Literal());
    } else {
        s.kind = Statement::Call;
        s.name = word;
        while (!lx.AtEnd())
            s.values.push_back(lx.Literal());
    }
    // Catches leftovers after forms that take a fixed number of values, such as a second value
    // after an assignment.
    if (!lx.AtEnd())
        throw ScriptError{number, "expected the end of the line" + lx.Got()};
    return s;
}

// The VARIANTs of a call, holding the buffers that by-reference arguments point to.
struct Bound {
    std::vector<VARIANT> reversed; // last argument first
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<std::unique_ptr<LONG[]>> lists;
    // Clearing frees the BSTR arguments. By-reference ones are left out since their buffers belong
    // to the unique_ptr members, which free them afterwards.
    ~Bound() {
        for (auto& v : reversed)
            if ((v.vt & VT_BYREF) == 0)
                VariantClear(&v);
    }
};

// Gives the unquoted text that expect compares: a BSTR as it is, an empty VARIANT as "", and other
// types converted to a string, or "?" if that conversion fails.
std::string ResultText(const VARIANT& r) {
    if (r.vt == VT_BSTR)
        return automation::NarrowText(r.bstrVal);
    if (r.vt == VT_EMPTY)
        return "";
    VARIANT v;
    VariantInit(&v);
    // The cast only satisfies the API's parameter type. The result goes to a separate VARIANT, so
    // r keeps its value.
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&r), 0, VT_BSTR)))
        return "?";
    std::string s = automation::NarrowText(v.bstrVal);
    VariantClear(&v);
    return s;
}

// Quotes are added for string results only, which lets the trace distinguish the text "0" from the
// number 0.
std::string ShowResult(const VARIANT& r) {
    return r.vt == VT_BSTR ? "\"" + ResultText(r) + "\"" : ResultText(r);
}

} // namespace

// Writes a value back in script notation for traces and messages. Escapes are not restored, so a
// newline in a text prints as a real newline.
std::string Value::Show() const {
    switch (kind) {
    case Text:
        return "\"" + text + "\"";
    case Char:
        return "'" + text + "'";
    case List: {
        std::string s = "[";
        for (size_t i = 0; i < list.size(); i++)
            s += (i ? "," : "") + std::to_string(list[i]);
        return s + "]";
    }
    default:
        return std::to_string(number);
    }
}

// Stops at the first bad line, fills error and returns false; statements parsed before it remain
// in out. An empty text is valid and yields none.
bool ParseScript(const std::string& text, std::vector<Statement>* out, ScriptError* error) {
    size_t start = 0;
    int number = 0;
    try {
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            // Passing npos as the length takes everything up to the end. For "a\nb" the first line
            // is substr(0, 1) and the second starts at 2 and runs to the end, after which the loop
            // breaks.
            std::string line = text.substr(start, end == std::string::npos ? end : end - start);
            number++;
            if (line.size() > kMaxLine)
                throw ScriptError{number, "a line is longer than 4096 bytes"};
            // Texts are later handed on through c_str(), where a NUL would cut them short without
            // notice.
            if (line.find('\0') != std::string::npos)
                throw ScriptError{number, "a line holds a NUL byte"};
            Lexer lx(line, number);
            // Blank and comment-only lines are dropped here, before substitution, so an unset
            // variable in a full-line comment does no harm. They still count towards the line
            // number.
            if (!lx.AtEnd())
                out->push_back(ParseLine(line, number));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    } catch (const ScriptError& e) {
        *error = e;
        return false;
    }
    return true;
}

const char* ScriptHelp() {
    return "A script holds one statement per line; '#' starts a comment, ${NAME} is replaced by\n"
           "the environment variable NAME.\n"
           "  Member arg ...         call a method: Open 5, Connect 0 \"2002\"; prints its result\n"
           "  property = value       set a property: iB2buaIp = \"127.0.0.1\"\n"
           "  print property         print a property (a property's name alone does the same)\n"
           "  wait Event a ... ms    pump until an event whose leading arguments are a ... (* for\n"
           "                         any) arrives, at most ms: wait OnCallEvent 0 24 5000\n"
           "  expect result value    the last call's result must be value: expect result 0\n"
           "  expect property value  the property must read value\n"
           "  sleep ms               pump the control's messages for ms\n"
           "  echo text              print the text\n"
           "Values: numbers (-1, 5060), \"text\" (with \\\" \\\\ \\n), 'c' (one character), "
           "[1,2,3]\n"
           "(an array for long* parameters). A text given to a char* parameter is passed by\n"
           "reference; a number given to a text parameter, or a text to a number parameter, is\n"
           "coerced by the control as Automation does.\n";
}

// Prints the message with the script's name and line and returns r unchanged, so callers can
// report and leave in one statement.
RunResult Runner::Fail(const Statement& s, const std::string& message, RunResult r) {
    std::fprintf(stderr, "zekhost: %s:%d: %s\n", file_.c_str(), s.line, message.c_str());
    return r;
}

// Pumps in slices of at most 50 ms until the time is up; 120 ms would ideally split into 50, 50
// and 20. The do-while makes sure that Pump(0) still pumps once.
void Runner::Pump(long long ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        automation::PumpThreadMessages(
            static_cast<uint32_t>(left > 0 ? (left < 50 ? left : 50) : 0));
    } while (std::chrono::steady_clock::now() < end);
}

// The first statement that doesn't return kRunOk ends the run, and its result becomes the result
// of the whole script.
RunResult Runner::Run(const std::vector<Statement>& script) {
    for (const auto& s : script) {
        RunResult r = kRunOk;
        switch (s.kind) {
        case Statement::Call:
            r = Call(s);
            break;
        case Statement::Put:
            r = Put(s);
            break;
        case Statement::Print:
            r = Print(s);
            break;
        case Statement::Wait:
            r = Wait(s);
            break;
        case Statement::Expect:
            r = Expect(s);
            break;
        case Statement::Sleep:
            Pump(s.ms);
            break;
        case Statement::Echo:
            std::fprintf(out_, "%s\n", s.text.c_str());
            break;
        }
        if (r != kRunOk)
            return r;
        Pump(0); // events that are already queued print after the line that caused them
        std::fflush(out_);
    }
    return kRunOk;
}

// Checks the name and the argument count against the member table, converts each value to the
// declared parameter type's carrier, invokes the method and records its result. A property's name
// without values is handed to Print.
RunResult Runner::Call(const Statement& s) {
    const automation::MemberInfo* m =
        automation::FindMemberByName(kRowanMembers, kRowanMemberCount, s.name.c_str());
    if (m == nullptr)
        return Fail(s, "unknown member '" + s.name + "'", kRunScriptError);
    if (m->kind == automation::MemberKind::Property) {
        if (!s.values.empty())
            return Fail(s, s.name + " is a property: set it with '" + s.name + " = value'",
                        kRunScriptError);
        return Print(s);
    }
    if (static_cast<int>(s.values.size()) != m->params.count)
        return Fail(s,
                    Signature(*m) + " takes " + std::to_string(m->params.count) +
                        " argument(s), got " + std::to_string(s.values.size()),
                    kRunScriptError);
    Bound b;
    std::vector<VARIANT> args;
    for (int i = 0; i < m->params.count; i++) {
        const Value& v = s.values[static_cast<size_t>(i)];
        VARTYPE want = m->params.vt[i];
        std::string where = "argument " + std::to_string(i + 1) + " of " + Signature(*m);
        VARIANT a;
        VariantInit(&a);
        if (want == ZEK_VT_PSTR) {
            if (v.kind != Value::Text)
                return Fail(s, where + " is char*: give a \"text\"", kRunScriptError);
            // char* goes by reference, so the control gets a writable copy with its terminating
            // NUL and not the statement's own string. Moving the unique_ptr into b leaves the
            // address stored in pcVal unchanged.
            auto buf = std::make_unique<char[]>(v.text.size() + 1);
            std::memcpy(buf.get(), v.text.c_str(), v.text.size() + 1);
            a.vt = ZEK_VT_PSTR;
            a.pcVal = buf.get();
            b.texts.push_back(std::move(buf));
        } else if (want == ZEK_VT_PLONG) {
            if (v.kind != Value::List)
                return Fail(s, where + " is long*: give a list [1,2]", kRunScriptError);
            // The extra element gives even an empty list a real array to point to. make_unique
            // zeroes the buffer, so [1,2] is passed as 1, 2, 0.
            auto buf = std::make_unique<LONG[]>(v.list.size() + 1);
            for (size_t k = 0; k < v.list.size(); k++)
                buf[k] = static_cast<LONG>(v.list[k]);
            a.vt = ZEK_VT_PLONG;
            a.plVal = buf.get();
            b.lists.push_back(std::move(buf));
        } else if (v.kind == Value::Text) {
            a.vt = VT_BSTR;
            a.bstrVal = automation::AllocBstr(v.text.c_str());
        } else if (v.kind == Value::List) {
            return Fail(s, where + " is " + TypeName(want) + ": a list goes only to long*",
                        kRunScriptError);
        } else {
            // Numbers travel as 64-bit values and are not narrowed here, so it is the control that
            // coerces them to the parameter's type and reports one that doesn't fit.
            a.vt = VT_I8;
            a.llVal = v.number;
        }
        args.push_back(a);
    }
    // DISPPARAMS wants the last argument first, so a, b, c is stored as c, b, a. From here on b is
    // responsible for clearing the VARIANTs; args merely holds bitwise copies and must not be
    // cleared as well.
    for (size_t i = args.size(); i > 0; i--)
        b.reversed.push_back(args[i - 1]);
    DISPPARAMS params = {b.reversed.data(), nullptr, static_cast<UINT>(b.reversed.size()), 0};
    VARIANT r;
    VariantInit(&r);
    UINT argErr = 0;
    HRESULT hr = control_->Invoke(m->dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                  &params, &r, nullptr, &argErr);
    // Built before the result is checked because both the failure message and the trace line use
    // it, with the secret arguments masked in either case.
    std::string shown;
    for (size_t i = 0; i < s.values.size(); i++)
        shown += (i ? ", " : "") +
                 (IsSecret(m->name, static_cast<int>(i)) ? "\"***\"" : s.values[i].Show());
    if (FAILED(hr)) {
        // argErr indexes the reversed array, so it is turned back into a position counted from 1.
        // With three arguments, argErr 2 gives 3 - 2 = 1, the first, and argErr 0 gives 3, the
        // last.
        int k = static_cast<int>(b.reversed.size()) - static_cast<int>(argErr);
        std::string where = "argument " + std::to_string(k) + " of " + Signature(*m);
        if (hr == DISP_E_TYPEMISMATCH)
            return Fail(s, where + ": type mismatch", kRunScriptError);
        if (hr == DISP_E_OVERFLOW)
            return Fail(s, where + ": out of range", kRunScriptError);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        return Fail(s, s.name + "(" + shown + ") failed: " + code, kRunScriptError);
    }
    // Set only after a successful call. Property reads and assignments leave it alone, so expect
    // result still refers to the last call even with a print in between.
    result_ = ResultText(r);
    std::fprintf(out_, "%s(%s) = %s\n", m->name, shown.c_str(), ShowResult(r).c_str());
    VariantClear(&r);
    return kRunOk;
}

// Assigns one value to a property. As in Call, numbers are sent as VT_I8 and texts as BSTR, which
// leaves coercion and range checks to the control.
RunResult Runner::Put(const Statement& s) {
    const automation::MemberInfo* m =
        automation::FindMemberByName(kRowanMembers, kRowanMemberCount, s.name.c_str());
    if (m == nullptr)
        return Fail(s, "unknown member '" + s.name + "'", kRunScriptError);
    if (m->kind != automation::MemberKind::Property)
        return Fail(s, s.name + " is a method: call it as '" + Signature(*m) + "'",
                    kRunScriptError);
    const Value& v = s.values[0];
    VARIANT a;
    VariantInit(&a);
    if (v.kind == Value::Text) {
        a.vt = VT_BSTR;
        a.bstrVal = automation::AllocBstr(v.text.c_str());
    } else if (v.kind == Value::List) {
        return Fail(s, s.name + " takes one value, not a list", kRunScriptError);
    } else {
        a.vt = VT_I8;
        a.llVal = v.number;
    }
    // Automation requires the new value of a property put to be passed as a named argument with
    // this DISPID, which is why both counts in params are 1.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&a, &named, 1, 1};
    HRESULT hr = control_->Invoke(m->dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                  &params, nullptr, nullptr, nullptr);
    // The VARIANT is cleared before hr is examined, so the BSTR is freed on the error returns as
    // well.
    VariantClear(&a);
    if (hr == DISP_E_TYPEMISMATCH)
        return Fail(s, std::string(m->name) + " is " + TypeName(m->type) + ": type mismatch",
                    kRunScriptError);
    if (hr == DISP_E_OVERFLOW)
        return Fail(s,
                    std::string("the value is out of range for ") + m->name + " (" +
                        TypeName(m->type) + ")",
                    kRunScriptError);
    if (FAILED(hr))
        return Fail(s, "setting " + s.name + " failed", kRunScriptError);
    std::fprintf(out_, "%s = %s\n", m->name, IsSecret(m->name, -1) ? "\"***\"" : v.Show().c_str());
    return kRunOk;
}

// Initialises value itself, so the caller needn't. After a true return the caller owns the
// contents and has to call VariantClear.
bool Runner::Read(const automation::MemberInfo& m, VARIANT* value) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VariantInit(value);
    return SUCCEEDED(control_->Invoke(m.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                      &none, value, nullptr, nullptr));
}

// Serves both the print verb and a property name standing alone, which reaches it through Call. It
// does not touch result_.
RunResult Runner::Print(const Statement& s) {
    const automation::MemberInfo* m =
        automation::FindMemberByName(kRowanMembers, kRowanMemberCount, s.name.c_str());
    if (m == nullptr || m->kind != automation::MemberKind::Property)
        return Fail(s, "unknown property '" + s.name + "'", kRunScriptError);
    VARIANT r;
    if (!Read(*m, &r))
        return Fail(s, "reading " + s.name + " failed", kRunScriptError);
    std::fprintf(out_, "%s is %s\n", m->name, ShowResult(r).c_str());
    VariantClear(&r);
    return kRunOk;
}

RunResult Runner::Wait(const Statement& s) {
    const automation::MemberInfo* e = nullptr;
    // Treats each event row as a table of one, which applies the same name lookup as for members.
    // The spelling from the table is then used for matching and messages.
    for (const auto& info : kRowanEvents)
        if (automation::FindMemberByName(&info, 1, s.name.c_str()) != nullptr)
            e = &info;
    if (e == nullptr)
        return Fail(s, "unknown event '" + s.name + "' (OnCallEventMsg, OnKWELMsg, OnCallEvent)",
                    kRunScriptError);
    if (static_cast<int>(s.values.size()) > e->params.count)
        return Fail(
            s, std::string(e->name) + " has only " + std::to_string(e->params.count) + " arguments",
            kRunScriptError);
    std::vector<std::string> args;
    // Brings the values into the form EventLog keeps: numbers as decimal text, characters and
    // texts as they are. A pointer that the trace shows in hex therefore has to be given in
    // decimal.
    for (const auto& v : s.values)
        args.push_back(v.kind == Value::Number ? std::to_string(v.number) : v.text);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.ms);
    while (true) {
        // The log is searched before the clock is checked. An event recorded earlier but not yet
        // taken satisfies the wait at once, even with 0 ms, and one that arrives in the last slice
        // is still found.
        if (log_->Take(e->name, args) != nullptr)
            return kRunOk;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        automation::PumpThreadMessages(static_cast<uint32_t>(left < 50 ? left : 50));
    }
    std::string want;
    for (size_t i = 0; i < s.values.size(); i++)
        want += (i ? ", " : "") + s.values[i].Show();
    // A time-out counts as a failed check and not as a script error, so the process exits with 1
    // and not 2.
    return Fail(
        s, "no " + std::string(e->name) + "(" + want + ") within " + std::to_string(s.ms) + " ms",
        kRunFailed);
}

// Compares as text: the wanted number is printed in decimal and matched against ResultText, so +5
// and 5 are equal and the text "5" also matches a numeric 5.
RunResult Runner::Expect(const Statement& s) {
    const Value& want = s.values[0];
    std::string expected = want.kind == Value::Number ? std::to_string(want.number) : want.text;
    std::string actual;
    // The word result is tested before the member table is searched, so it always means the last
    // call's result.
    if (s.name == "result") {
        actual = result_;
    } else {
        const automation::MemberInfo* m =
            automation::FindMemberByName(kRowanMembers, kRowanMemberCount, s.name.c_str());
        if (m == nullptr || m->kind != automation::MemberKind::Property)
            return Fail(s, "expected 'result' or a property after expect, got '" + s.name + "'",
                        kRunScriptError);
        VARIANT r;
        if (!Read(*m, &r))
            return Fail(s, "reading " + s.name + " failed", kRunScriptError);
        actual = ResultText(r);
        VariantClear(&r);
    }
    if (actual != expected)
        return Fail(s, "expected " + s.name + " " + want.Show() + ", got " + actual, kRunFailed);
    return kRunOk;
}

} // namespace zekhost
