// Just enough JSON reading for the RTP peer's reports: objects, arrays, strings, numbers,
// booleans and null.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mediatest {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Json> arr;
    std::map<std::string, Json> obj;

    const Json& operator[](const std::string& k) const {
        static const Json none;
        auto it = obj.find(k);
        return it == obj.end() ? none : it->second;
    }
    const Json& operator[](size_t i) const { return arr.at(i); }
    size_t size() const { return kind == Array ? arr.size() : obj.size(); }
    int Int() const { return static_cast<int>(num); }
};

class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : s_(text) {}
    bool Parse(Json* out) {
        bool ok = Value(out);
        Skip();
        return ok && p_ == s_.size();
    }

  private:
    void Skip() {
        while (p_ < s_.size() &&
               (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\t' || s_[p_] == '\r'))
            p_++;
    }
    bool Lit(const char* w) {
        const std::string t(w);
        if (s_.compare(p_, t.size(), t) != 0)
            return false;
        p_ += t.size();
        return true;
    }
    bool Str(std::string* out) {
        if (s_[p_] != '"')
            return false;
        p_++;
        while (p_ < s_.size() && s_[p_] != '"') {
            if (s_[p_] == '\\' && p_ + 1 < s_.size()) {
                p_++;
                const char c = s_[p_];
                if (c == 'u') {
                    p_ += 4; // not needed by the reports: kept as '?'
                    out->push_back('?');
                } else {
                    out->push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
                }
            } else {
                out->push_back(s_[p_]);
            }
            p_++;
        }
        if (p_ >= s_.size())
            return false;
        p_++;
        return true;
    }
    bool Value(Json* v) {
        Skip();
        if (p_ >= s_.size())
            return false;
        const char c = s_[p_];
        if (c == '{') {
            v->kind = Json::Object;
            p_++;
            Skip();
            if (s_[p_] == '}')
                return ++p_, true;
            while (true) {
                Skip();
                std::string k;
                if (!Str(&k))
                    return false;
                Skip();
                if (s_[p_++] != ':')
                    return false;
                if (!Value(&v->obj[k]))
                    return false;
                Skip();
                if (s_[p_] == ',') {
                    p_++;
                    continue;
                }
                return s_[p_++] == '}';
            }
        }
        if (c == '[') {
            v->kind = Json::Array;
            p_++;
            Skip();
            if (s_[p_] == ']')
                return ++p_, true;
            while (true) {
                v->arr.emplace_back();
                if (!Value(&v->arr.back()))
                    return false;
                Skip();
                if (s_[p_] == ',') {
                    p_++;
                    continue;
                }
                return s_[p_++] == ']';
            }
        }
        if (c == '"') {
            v->kind = Json::String;
            return Str(&v->str);
        }
        if (Lit("true")) {
            v->kind = Json::Bool;
            v->b = true;
            return true;
        }
        if (Lit("false")) {
            v->kind = Json::Bool;
            return true;
        }
        if (Lit("null"))
            return true;
        char* end = nullptr;
        v->num = std::strtod(s_.c_str() + p_, &end);
        if (end == s_.c_str() + p_)
            return false;
        v->kind = Json::Number;
        p_ = static_cast<size_t>(end - s_.c_str());
        return true;
    }

    std::string s_;
    size_t p_ = 0;
};

} // namespace mediatest
