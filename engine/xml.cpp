#include "engine/xml.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>
#include <pugixml.hpp>

#include "engine/log.h"
#include "engine/strings.h"
#include "platform/math/math.h"

namespace gravik {

void XmlReportError(const pugi::xml_node& node, const char* format, ...) {
    char message[kLogMaxChars + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    Log("XML,%s (%s,%s)", message, node.name(), "");
}

bool XmlResolvePath(const pugi::xml_node& node, const char* path, pugi::xml_node& element, std::string& last) {
    element = node;
    last.clear();
    if (!path) return false;
    const char* p = path;
    while (const char* slash = std::strchr(p, '/')) {
        std::string segment(p, static_cast<size_t>(slash - p));
        element = element.child(segment.c_str());  // an empty handle stays empty
        p = slash + 1;
    }
    last = p;
    return !last.empty();
}

const char* XmlGetAttribute(const pugi::xml_node& node, const char* path) {
    if (!node) return nullptr;
    pugi::xml_node element;
    std::string name;
    if (!XmlResolvePath(node, path, element, name) || !element) return nullptr;
    pugi::xml_attribute attribute = element.attribute(name.c_str());
    return attribute ? attribute.value() : nullptr;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// One float at p, blanks before it allowed; p moves past it.
bool ReadFloatAt(const char*& p, float& out) {
    p = SkipBlanks(p);
    char* end = nullptr;
    const float value = std::strtof(p, &end);
    if (end == p) return false;
    // Hexadecimal is no number the game writes.
    for (const char* c = p; c != end; ++c)
        if (*c == 'x' || *c == 'X') return false;
    out = value;
    p = end;
    return true;
}

thread_local const char* t_ClassFile = nullptr;

// Each (file, element, path) reported this session; past the bound nothing more is said.
constexpr size_t kReportedValueKeys = 4096;

struct REPORTED_VALUES {
    std::mutex lock;
    std::unordered_set<std::string> keys;
    bool full = false;
};

REPORTED_VALUES& ReportedValues() {
    static REPORTED_VALUES reported;
    return reported;
}

// False when the line was given before, or the memory of lines is full.
bool FirstReport(const std::string& key) {
    REPORTED_VALUES& reported = ReportedValues();
    std::lock_guard<std::mutex> hold(reported.lock);
    if (reported.full) return false;
    if (reported.keys.size() >= kReportedValueKeys) {
        reported.full = true;
        Log("XML| More than %zu damaged values this session, the rest not reported", kReportedValueKeys);
        return false;
    }
    return reported.keys.insert(key).second;
}

std::string Number(float v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
    return text;
}

// As a colour is written: "(r; g; b; a)", each 0..255.
std::string ColorText(const pm::Color& c) {
    char text[96];
    auto channel = [](float v) { return std::lround(double(v) * 255.0); };
    std::snprintf(text, sizeof(text), "(%ld; %ld; %ld; %ld)", channel(c.r), channel(c.g), channel(c.b), channel(c.a));
    return text;
}

// The one line a bad number gives.
void ReportNumber(const char* category, const pugi::xml_node& node, const char* path, const char* text,
                  const std::string& what, const std::string& outcome) {
    const char* file = t_ClassFile ? t_ClassFile : (std::strcmp(category, "Class") == 0 ? "a class file" : "a data file");
    if (!FirstReport(std::string(category) + '\n' + file + '\n' + node.name() + '\n' + (path ? path : ""))) return;
    // Cut so that a hostile file cannot fill the log, and kept on one line.
    std::string shown(text, strnlen(text, 40));
    std::replace_if(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    Log("%s| %s: %s %s '%s' %s, %s", category, file, node.name(), path ? path : "", shown.c_str(), what.c_str(),
        outcome.c_str());
}

// A number present and not whole is damaged; missing, only reported when required.
// True when text holds a whole number.
template <class T, class Parse>
bool ReadNumber(const pugi::xml_node& node, const char* path, const T& def, bool required, T& out, Parse parse,
                const char* what, const std::string& shown) {
    out = def;
    const char* text = XmlGetAttribute(node, path);
    if (!text) {
        if (required) XmlReportError(node, "| Cant read %s", path ? path : "");
        return false;
    }
    T value = def;
    if (parse(text, value)) {
        out = value;
        return true;
    }
    ReportNumber("XML", node, path, text, what, "using " + shown);
    return false;
}

}  // namespace

bool XmlParseFloat(const char* text, float& out) {
    if (!text) return false;
    const char* p = text;
    float value = 0;
    if (!ReadFloatAt(p, value) || *SkipBlanks(p) != '\0') return false;
    out = value;
    return true;
}

bool XmlParseInt(const char* text, int& out) {
    if (!text) return false;
    const char* p = SkipBlanks(text);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || value < INT_MIN || value > INT_MAX || *SkipBlanks(end) != '\0') return false;
    out = int(value);
    return true;
}

bool XmlParseFloats(const char* text, float* out, int count) {
    if (!text) return false;
    const char* p = SkipBlanks(text);
    if (*p++ != '(') return false;
    float v[3] = {0, 0, 0};
    for (int i = 0; i < count && i < 3; ++i) {
        if (!ReadFloatAt(p, v[i])) return false;
        p = SkipBlanks(p);
        if (*p++ != (i + 1 == count ? ')' : ';')) return false;
    }
    if (count < 1 || count > 3 || *SkipBlanks(p) != '\0') return false;
    std::copy(v, v + count, out);
    return true;
}

void XmlReportBadValue(const pugi::xml_node& node, const char* path, const char* text, const char* what,
                       const std::string& outcome) {
    ReportNumber("XML", node, path, text ? text : "", what, outcome);
}

void XmlForgetReportedValues() {
    REPORTED_VALUES& reported = ReportedValues();
    std::lock_guard<std::mutex> hold(reported.lock);
    reported.keys.clear();
    reported.full = false;
}

const char* XmlReadString(const pugi::xml_node& node, const char* path, const char* def, bool required) {
    if (const char* text = XmlGetAttribute(node, path)) return text;
    if (required) XmlReportError(node, "| Cant read string %s", path ? path : "");
    return def;
}

bool XmlReadBool(const pugi::xml_node& node, const char* path, bool def, bool required) {
    bool value = def;
    if (!StringToBool(XmlGetAttribute(node, path), value)) {
        value = def;
        if (required) XmlReportError(node, "| Cant read %s", path ? path : "");
    }
    return value;
}

int XmlReadInt(const pugi::xml_node& node, const char* path, int def, bool required) {
    int value = def;
    ReadNumber(node, path, def, required, value, XmlParseInt, "does not read as a whole number", IntToString(def));
    return value;
}

float XmlReadFloat(const pugi::xml_node& node, const char* path, float def, bool required) {
    float value = def;
    ReadNumber(node, path, def, required, value, XmlParseFloat, "does not read as a number", Number(def));
    return value;
}

namespace {

template <class V, int N>
bool ReadVector(const pugi::xml_node& node, const char* path, const V& def, bool required, V& out) {
    std::string shown = "(";
    for (int i = 0; i < N; ++i) shown += Number((&def.x)[i]) + (i + 1 < N ? "; " : ")");
    auto parse = [](const char* text, V& v) { return XmlParseFloats(text, &v.x, N); };
    return ReadNumber(node, path, def, required, out, parse, "does not read as a vector", shown);
}

}  // namespace

pm::Vec2 XmlReadVec2(const pugi::xml_node& node, const char* path, const pm::Vec2& def) {
    pm::Vec2 value = def;
    ReadVector<pm::Vec2, 2>(node, path, def, false, value);
    return value;
}

pm::Vec3 XmlReadVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& def, bool required) {
    pm::Vec3 value = def;
    ReadVector<pm::Vec3, 3>(node, path, def, required, value);
    return value;
}

pm::Color XmlReadColor(const pugi::xml_node& node, const char* path, const pm::Color& def, bool required) {
    pm::Color value = def;
    ReadNumber(node, path, def, required, value, ParseColor, "does not read as a colour", ColorText(def));
    return value;
}

pm::Vec3 XmlReadColorRGB(const pugi::xml_node& node, const char* path, const pm::Vec3& def, bool required) {
    pm::Color c = XmlReadColor(node, path, pm::Color(def.x, def.y, def.z, 1.0f), required);
    if (c.a != 1.0f) XmlReportError(node, "| color's alpha ignored");
    return pm::Vec3(c.r, c.g, c.b);
}

float XmlReadFloatClamped(const pugi::xml_node& node, const char* path, float def, float minimum, float maximum) {
    const char* text = XmlGetAttribute(node, path);
    float value = XmlReadFloat(node, path, def, false);
    // A default out of its own range is shown as the number it is.
    const std::string shown = text ? std::string(text) : Number(value);
    // No bound holds a value that is not a number: it would pass both.
    if (std::isnan(value)) {
        ReportNumber("XML", node, path, shown.c_str(), "is not a number", "using " + Number(def));
        return def;
    }
    if (minimum != FLT_MIN && value < minimum) {
        ReportNumber("XML", node, path, shown.c_str(), "is below the minimum " + Number(minimum),
                     "using " + Number(minimum));
        value = minimum;
    }
    if (maximum != FLT_MAX && value > maximum) {
        ReportNumber("XML", node, path, shown.c_str(), "is above the maximum " + Number(maximum),
                     "using " + Number(maximum));
        value = maximum;
    }
    return value;
}

namespace {

bool InRange(float v, float minimum, float maximum) { return std::isfinite(v) && v >= minimum && v <= maximum; }

void ReportClassNumber(const pugi::xml_node& node, const char* path, const char* text, const char* what,
                       const std::string& range, const std::string& outcome) {
    ReportNumber("Class", node, path, text, std::string(what) + " " + range, outcome);
}

// Reads count components of "(a; b; c)" checked against -bound..bound. The
// result: 1 read and good, 0 missing, -1 bad (logged).
int ReadClassComponents(const pugi::xml_node& node, const char* path, float* out, int count, float bound,
                        const std::string& def, bool required, bool refuse) {
    const char* text = XmlGetAttribute(node, path);
    if (!text) {
        if (required) XmlReportError(node, "| Cant read %s", path ? path : "");
        return 0;
    }
    float v[3] = {0, 0, 0};
    const bool reads = XmlParseFloats(text, v, count);
    bool good = reads;
    for (int i = 0; good && i < count; ++i) good = InRange(v[i], -bound, bound);
    if (!good) {
        ReportClassNumber(node, path, text, reads ? "is not a vector within" : "does not read as a vector within",
                          Number(bound), refuse ? std::string("refused") : "using " + def);
        return -1;
    }
    std::copy(v, v + count, out);
    return 1;
}

}  // namespace

XML_CLASS_FILE::XML_CLASS_FILE(const char* path) : m_Previous(t_ClassFile) { t_ClassFile = path; }
XML_CLASS_FILE::~XML_CLASS_FILE() { t_ClassFile = m_Previous; }
const char* XML_CLASS_FILE::Current() { return t_ClassFile ? t_ClassFile : "a class file"; }

bool XmlReadClassFloat(const pugi::xml_node& node, const char* path, float def, float minimum, float maximum,
                       float& out, bool required, bool refuse) {
    out = def;
    const char* text = XmlGetAttribute(node, path);
    if (!text) {
        if (required) XmlReportError(node, "| Cant read %s", path ? path : "");
        return true;
    }
    float value = 0;
    const bool reads = XmlParseFloat(text, value);
    if (reads && InRange(value, minimum, maximum)) {
        out = value;
        return true;
    }
    ReportClassNumber(node, path, text, reads ? "is not a number in" : "does not read as a number in",
                      Number(minimum) + ".." + Number(maximum),
                      refuse ? std::string("refused") : "using " + Number(def));
    return false;
}

bool XmlReadClassVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& def, float bound, pm::Vec3& out,
                      bool required, bool refuse) {
    out = def;
    const std::string text = "(" + Number(def.x) + "; " + Number(def.y) + "; " + Number(def.z) + ")";
    return ReadClassComponents(node, path, &out.x, 3, bound, text, required, refuse) >= 0;
}

float XmlClassFloat(const pugi::xml_node& node, const char* path, float def, float minimum, float maximum,
                    bool required) {
    float value = def;
    XmlReadClassFloat(node, path, def, minimum, maximum, value, required);
    return value;
}

pm::Vec3 XmlClassVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& def, float bound, bool required) {
    pm::Vec3 value = def;
    XmlReadClassVec3(node, path, def, bound, value, required);
    return value;
}

bool XmlReadClassVec2(const pugi::xml_node& node, const char* path, const pm::Vec2& def, float bound, pm::Vec2& out) {
    out = def;
    const std::string text = "(" + Number(def.x) + "; " + Number(def.y) + ")";
    return ReadClassComponents(node, path, &out.x, 2, bound, text, false, false) >= 0;
}

int XmlReadSortingPriority(const pugi::xml_node& node) {
    constexpr int kMin = -5, kMax = 5;
    const int value = XmlReadInt(node, "SortingPriority", 0, false);
    const int clamped = std::clamp(value, kMin, kMax);
    if (clamped != value)
        ReportNumber("XML", node, "SortingPriority", XmlGetAttribute(node, "SortingPriority"),
                     std::string(value < kMin ? "is below the minimum " : "is above the maximum ") + IntToString(clamped),
                     "using " + IntToString(clamped));
    return clamped;
}

int XmlClassInt(const pugi::xml_node& node, const char* path, int def, int minimum, int maximum) {
    const char* text = XmlGetAttribute(node, path);
    if (!text) return def;
    int value = 0;
    const bool reads = XmlParseInt(text, value);
    if (reads && value >= minimum && value <= maximum) return value;
    ReportClassNumber(node, path, text, reads ? "is not a whole number in" : "does not read as a whole number in",
                      IntToString(minimum) + ".." + IntToString(maximum), "using " + IntToString(def));
    return def;
}

namespace {

// Unit axes within this are taken as they are: normalising them again would
// move their last bits with every save and load.
constexpr float kUnitTolerance = 1e-6f;

bool IsUnit(const pm::Vec3& v) { return std::fabs(pm::Vec3Length(v) - 1.0f) <= kUnitTolerance; }
pm::Vec3 UnitAxis(const pm::Vec3& v) { return IsUnit(v) ? v : pm::Vec3Normalize(v); }

// The matrix a read makes of the fields; a writer checks its fields against it.
pm::Matrix ComposeMatrix(pm::Vec3 up, const pm::Vec3& dir, const pm::Vec3& org, const pm::Vec3& scale) {
    pm::Vec3 z = UnitAxis(dir);
    // A part pointing along its up axis (straight up or down) has no side axis:
    // the up axis tips over as it does for a part pitched that way.
    if (pm::Vec3Length(pm::Vec3Cross(up, z)) <= 1e-6f * pm::Vec3Length(up))
        up = std::fabs(z.y) < 0.9f ? pm::Vec3(0, 1, 0) : pm::Vec3(0, 0, z.y > 0.0f ? -1.0f : 1.0f);
    pm::Vec3 x, y;
    if (IsUnit(up) && std::fabs(pm::Vec3Dot(up, z)) <= kUnitTolerance) {
        // Axes as a save wrote them are taken as they stand, so that they save again unchanged.
        y = up;
        x = pm::Vec3Normalize(pm::Vec3Cross(y, z));
    } else {
        x = pm::Vec3Normalize(pm::Vec3Cross(up, z));
        y = pm::Vec3Cross(z, x);
    }
    pm::Matrix out(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, org.x, org.y, org.z, 1);
    if (scale != pm::Vec3(1, 1, 1))
        for (int r = 0; r < 3; ++r) out.Row3(r) = UnitAxis(out.Row3(r)) * scale[r];
    return out;
}

}  // namespace

bool XmlReadMatrix(const pugi::xml_node& node, const pm::Matrix& def, pm::Matrix& out, bool required) {
    out = def;
    if (!node) {
        // The caller handed the empty element itself: there is no name to show.
        if (required) XmlReportError(node, "| Cant read matrix %s", "");
        return false;
    }
    // A field present and not read whole is damaged; a missing one is its default.
    bool whole = true;
    auto field = [&](const char* name, const pm::Vec3& fieldDef, bool fieldRequired) {
        pm::Vec3 value = fieldDef;
        if (!ReadVector<pm::Vec3, 3>(node, name, fieldDef, fieldRequired, value) && XmlGetAttribute(node, name))
            whole = false;
        return value;
    };
    const pm::Vec3 up = field("Up", pm::Vec3(0, 1, 0), false);
    const pm::Vec3 dir = field("Dir", pm::Vec3(0, 0, 1), false);
    const pm::Vec3 org = field("Org", pm::Vec3(0, 0, 0), required);

    pm::Vec3 scale(1, 1, 1);
    if (const char* scaleText = XmlGetAttribute(node, "Scale")) {
        if (std::strchr(scaleText, '(')) {
            scale = field("Scale", pm::Vec3(1, 1, 1), false);
        } else {
            float s = 1.0f;
            whole &= ReadNumber(node, "Scale", 1.0f, false, s, XmlParseFloat, "does not read as a number", "1");
            scale = pm::Vec3(s, s, s);
        }
    }
    out = ComposeMatrix(up, dir, org, scale);
    return whole;
}

bool XmlReadClassMatrix(const pugi::xml_node& node, float bound, pm::Matrix& out) {
    bool good = true;
    pm::Vec3 up, dir, org, scale(1, 1, 1);
    good &= XmlReadClassVec3(node, "Up", pm::Vec3(0, 1, 0), kMaxClassAxis, up);
    good &= XmlReadClassVec3(node, "Dir", pm::Vec3(0, 0, 1), kMaxClassAxis, dir);
    good &= XmlReadClassVec3(node, "Org", pm::Vec3(0, 0, 0), bound, org);
    const char* scaleText = XmlGetAttribute(node, "Scale");
    if (scaleText && std::strchr(scaleText, '(')) {
        good &= XmlReadClassVec3(node, "Scale", pm::Vec3(1, 1, 1), bound, scale);
    } else {
        float s = 1;
        good &= XmlReadClassFloat(node, "Scale", 1, -bound, bound, s);
        scale = pm::Vec3(s, s, s);
    }
    out = ComposeMatrix(up, dir, org, scale);
    return good;
}

bool XmlGetNodes(std::vector<pugi::xml_node>& list, const pugi::xml_node& node, const char* path) {
    list.clear();
    pugi::xml_node parent;
    std::string name;
    if (!XmlResolvePath(node, path, parent, name) || !parent) return false;
    for (pugi::xml_node child = parent.child(name.c_str()); child; child = child.next_sibling(name.c_str()))
        list.push_back(child);
    return !list.empty();
}

pugi::xml_node XmlGetNode(const pugi::xml_node& node, const char* path) {
    pugi::xml_node parent;
    std::string name;
    if (!XmlResolvePath(node, path, parent, name) || !parent) return pugi::xml_node();
    return parent.child(name.c_str());
}

pugi::xml_node XmlAccessNode(const pugi::xml_node& node, const char* path, const char* value) {
    if (!node) {
        XmlReportError(node, "| Cant access node %s at nowhere", path ? path : "");
        return pugi::xml_node();
    }
    if (!path) {
        XmlReportError(node, "| Cant access node with no name");
        return pugi::xml_node();
    }
    std::vector<std::string> segments = SplitString(path, "/");
    size_t elements = segments.size();
    if (value) {
        // Nothing to name the attribute with ("" or "/"): write nothing.
        if (segments.empty()) {
            XmlReportError(node, "| Cant access node with no name");
            return pugi::xml_node();
        }
        --elements;
    }
    pugi::xml_node element = node;
    for (size_t i = 0; i < elements; ++i) {
        pugi::xml_node child = element.child(segments[i].c_str());
        if (!child) child = element.append_child(segments[i].c_str());
        element = child;
    }
    if (value) {
        const char* name = segments.back().c_str();
        pugi::xml_attribute attribute = element.attribute(name);
        if (!attribute) attribute = element.append_attribute(name);
        attribute.set_value(value);
    }
    return element;
}

bool XmlWriteBool(const pugi::xml_node& node, const char* path, bool value) {
    return !XmlAccessNode(node, path, BoolToString(value)).empty();
}

bool XmlWriteInt(const pugi::xml_node& node, const char* path, int value) {
    return !XmlAccessNode(node, path, IntToString(value).c_str()).empty();
}

namespace {

// A file the game writes never holds a value that is not finite: the next
// read would take it, or refuse what it belongs to.
bool WritesFinite(const pugi::xml_node& node, const char* path, const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (std::isfinite(values[i])) continue;
        XmlReportError(node, "| Not writing %s: value %g is not finite", path ? path : "",
                       static_cast<double>(values[i]));
        return false;
    }
    return true;
}

}  // namespace

bool XmlWriteFloat(const pugi::xml_node& node, const char* path, float value) {
    if (!WritesFinite(node, path, &value, 1)) return false;
    return !XmlAccessNode(node, path, FloatToString(value).c_str()).empty();
}

bool XmlWriteVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& value, bool exact) {
    if (!WritesFinite(node, path, &value.x, 3)) return false;
    return !XmlAccessNode(node, path, (exact ? Vec3ToExactString(value) : Vec3ToString(value)).c_str()).empty();
}

namespace {

constexpr const char* kMatrixAttributes[] = {"Org", "Up", "Dir", "Scale"};

// The rotation's axes from the rows; a row that a zero scale emptied is
// rebuilt from the other two, so the part keeps its turn.
void MatrixAxes(const pm::Matrix& matrix, pm::Vec3& up, pm::Vec3& dir) {
    const pm::Vec3 none(0, 0, 0);
    const pm::Vec3 side = UnitAxis(matrix.Row3(0));
    up = UnitAxis(matrix.Row3(1));
    dir = UnitAxis(matrix.Row3(2));
    if (up == none && side != none && dir != none) up = pm::Vec3Normalize(pm::Vec3Cross(dir, side));
    if (dir == none && side != none && up != none) dir = pm::Vec3Normalize(pm::Vec3Cross(side, up));
}

// The unit axis that the scale stretches to the row in every bit, if there is one.
bool AxisScaledTo(const pm::Vec3& row, float scale, pm::Vec3& axis) {
    if (!(scale > 0.0f)) return false;
    for (int i = 0; i < 3; ++i) {
        const float q = row[i] / scale;
        const float tries[] = {q, std::nextafter(q, -HUGE_VALF), std::nextafter(q, HUGE_VALF)};
        const float* hit = std::find_if(std::begin(tries), std::end(tries), [&](float t) { return t * scale == row[i]; });
        if (hit == std::end(tries)) return false;
        axis[i] = *hit;
    }
    return IsUnit(axis);
}

// The scale nearest the estimate, a few steps of the last bit either way, that fits.
template <class Fits>
bool FindScale(float estimate, Fits fits, float& scale) {
    float below = estimate, above = estimate;
    for (int step = 0; step <= 32; ++step) {
        for (float t : {above, below}) {
            if (fits(t)) {
                scale = t;
                return true;
            }
        }
        above = std::nextafter(above, HUGE_VALF);
        below = std::nextafter(below, 0.0f);
    }
    return false;
}

bool SameMatrix(const pm::Matrix& a, const pm::Matrix& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(a(r, c) == b(r, c))) return false;
    return true;
}

// For a matrix a read made, the fields that make it again in every bit: a scaled
// row is a rounded product, and its length and direction alone are off by a bit.
void ExactFields(const pm::Matrix& matrix, pm::Vec3& up, pm::Vec3& dir, pm::Vec3& scale, bool uniform) {
    const pm::Vec3 org = matrix.Row3(3);
    auto axisOf = [&](int row, pm::Vec3& axis, float& s) {
        pm::Vec3 found;
        if (FindScale(s, [&](float t) { return AxisScaledTo(matrix.Row3(row), t, found); }, s)) axis = found;
    };
    const float even = (scale.x + scale.y + scale.z) / 3.0f;
    if (uniform) {
        pm::Vec3 u = up, d = dir;
        auto fits = [&](float t) {
            if (matrix.Row3(1) != pm::Vec3(0, 0, 0) && !AxisScaledTo(matrix.Row3(1), t, u)) return false;
            if (matrix.Row3(2) != pm::Vec3(0, 0, 0) && !AxisScaledTo(matrix.Row3(2), t, d)) return false;
            return SameMatrix(ComposeMatrix(u, d, org, pm::Vec3(t, t, t)), matrix);
        };
        float s = even;
        if (FindScale(even, fits, s)) {
            up = u;
            dir = d;
            scale = pm::Vec3(s, s, s);
            return;
        }
        // Not one a read made: the mean stands, and what is read of it fits next time.
        scale = pm::Vec3(even, even, even);
        return;
    }
    if (scale.y > 0.0f) axisOf(1, up, scale.y);
    if (scale.z > 0.0f) axisOf(2, dir, scale.z);
    // The side row is not stored: it is made from the other two axes.
    if (scale.x > 0.0f) {
        FindScale(scale.x, [&](float t) {
            return ComposeMatrix(up, dir, org, pm::Vec3(t, scale.y, scale.z)).Row3(0) == matrix.Row3(0);
        }, scale.x);
    }
}

void WriteMatrixAttributes(pugi::xml_node element, const pm::Matrix& matrix, bool exact) {
    XmlWriteVec3(element, "Org", matrix.Row3(3), exact);

    // An exact write leaves out only axes that are exactly the defaults; its scale
    // tolerance covers the rounding of a float rotation's rows.
    auto differs = [&](const pm::Vec3& axis, const pm::Vec3& def) {
        return exact ? axis != def : std::fabs(pm::Vec3Dot(axis, def) - 1.0f) > 0.001f;
    };
    pm::Vec3 up, dir;
    MatrixAxes(matrix, up, dir);
    pm::Vec3 scale(pm::Vec3Length(matrix.Row3(0)), pm::Vec3Length(matrix.Row3(1)), pm::Vec3Length(matrix.Row3(2)));
    const float scaleTolerance = exact ? 1e-5f : 0.001f;
    auto near = [&](float a, float b) { return std::fabs(a - b) <= scaleTolerance; };
    const bool unscaled = near(scale.x, 1) && near(scale.y, 1) && near(scale.z, 1);
    bool uniform = near(scale.y, scale.x) && near(scale.z, scale.x);
    if (exact && !unscaled) ExactFields(matrix, up, dir, scale, uniform);

    if (differs(up, pm::Vec3(0, 1, 0))) XmlWriteVec3(element, "Up", up, exact);
    else element.remove_attribute("Up");
    if (differs(dir, pm::Vec3(0, 0, 1))) XmlWriteVec3(element, "Dir", dir, exact);
    else element.remove_attribute("Dir");

    if (unscaled) element.remove_attribute("Scale");
    else if (uniform) {
        const float even = exact ? scale.x : (scale.x + scale.y + scale.z) / 3.0f;
        XmlAccessNode(element, "Scale", (exact ? FloatToExactString(even) : FloatToString(even)).c_str());
    } else {
        XmlWriteVec3(element, "Scale", scale, exact);
    }
}

// The attributes of a matrix element as one text, absent ones marked as such.
std::string MatrixAttributesKey(const pugi::xml_node& element) {
    std::string key;
    for (const char* name : kMatrixAttributes) {
        const pugi::xml_attribute value = element.attribute(name);
        key += value ? std::string("=") + value.value() : std::string("-");
        key += '\n';
    }
    return key;
}

}  // namespace

bool XmlWriteMatrix(const pugi::xml_node& node, const pm::Matrix& matrix, bool exact) {
    if (!node) {
        XmlReportError(node, "| Cant access node %s at nowhere", "");
        return false;
    }
    // A pose that is not finite leaves the element as it was.
    if (!WritesFinite(node, "matrix", &matrix._11, 16)) return false;
    if (!exact) {
        WriteMatrixAttributes(node, matrix, false);
        return true;
    }
    // The axes are stored apart from the scale and the side axis is rebuilt on
    // reading, so a matrix read back may write its last bits otherwise and a part
    // would creep with every save. Writing and reading again, over and over, soon
    // comes round to a form already met; of that round the least form is
    // written. A matrix read from it comes round to the same forms, so it
    // writes the very same fields again.
    pugi::xml_document scratch;
    pugi::xml_node fields = scratch.append_child("M");
    WriteMatrixAttributes(fields, matrix, true);
    std::vector<std::string> met{MatrixAttributesKey(fields)};
    size_t roundStart = 0;
    for (int step = 0; step < 64; ++step) {
        pm::Matrix back;
        XmlReadMatrix(fields, pm::Matrix::Identity(), back, false);
        for (const char* name : kMatrixAttributes) fields.remove_attribute(name);
        WriteMatrixAttributes(fields, back, true);
        const std::string key = MatrixAttributesKey(fields);
        const auto seen = std::find(met.begin(), met.end(), key);
        if (seen != met.end()) {
            roundStart = size_t(seen - met.begin());
            break;
        }
        met.push_back(key);
        roundStart = met.size() - 1;  // no round found yet: the last form stands
    }
    const std::string& chosen = *std::min_element(met.begin() + long(roundStart), met.end());
    // Back from the key: one line per attribute, "=" and its value or "-" for none.
    size_t at = 0;
    for (const char* name : kMatrixAttributes) {
        const size_t end = chosen.find('\n', at);
        if (chosen[at] == '=')
            XmlAccessNode(node, name, chosen.substr(at + 1, end - at - 1).c_str());
        else
            pugi::xml_node(node).remove_attribute(name);
        at = end + 1;
    }
    return true;
}

bool XmlGetOrCreateNode(const pugi::xml_node& node, const char* path, pugi::xml_node& out, bool clear) {
    out = XmlAccessNode(node, path, nullptr);
    if (out && clear) XmlClearNode(out);
    return !out.empty();
}

void XmlClearNode(const pugi::xml_node& node) {
    pugi::xml_node element = node;
    while (pugi::xml_node child = element.last_child()) element.remove_child(child);
    while (pugi::xml_attribute attribute = element.last_attribute()) element.remove_attribute(attribute);
}

}  // namespace gravik
