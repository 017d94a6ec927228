// Reading and writing values of XML documents by path: "System/Windowed" is the
// attribute Windowed of the first child element System. Every call accepts an empty
// handle; readers return their default when a value is missing and report only when
// told the value is required.
#pragma once

#include <string>
#include <vector>

namespace pugi {
class xml_node;
}
namespace pm {
struct Vec2;
struct Vec3;
struct Color;
struct Matrix;
}  // namespace pm

namespace gravik {

// Logs "XML,<message> (<node name>,)".
void XmlReportError(const pugi::xml_node& node, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The element reached by all segments but the last (empty when a step is missing) and
// the last segment. False when the last segment is empty.
bool XmlResolvePath(const pugi::xml_node& node, const char* path, pugi::xml_node& element, std::string& last);

// The attribute's text, or null when the node is empty, the path fails or it is missing.
const char* XmlGetAttribute(const pugi::xml_node& node, const char* path);

// Numbers of a text read whole: blanks around them are harmless, anything else is
// not ("1.5abc", "7e2xyz", "0x10": the game writes decimals only). Floats take
// "nan" and "inf" as they always have; the callers judge the range.
bool XmlParseFloat(const char* text, float& out);
// Decimal, within an int.
bool XmlParseInt(const char* text, int& out);
// "(a; b)" or "(a; b; c)": count components, each read whole. out is left alone on failure.
bool XmlParseFloats(const char* text, float* out, int count);

// The line for a value the file holds and the reader cannot take: "XML| <file>:
// <element> <path> '<text>' <what>, <outcome>", the file as XML_CLASS_FILE names
// it. Given once per file, element and path for the session, so a class built
// a hundred times says it once.
void XmlReportBadValue(const pugi::xml_node& node, const char* path, const char* text, const char* what,
                       const std::string& outcome);
// Starts the session's memory of reported values afresh (a test's log capture does).
void XmlForgetReportedValues();

// A text that is present and does not read whole takes the default, logged as
// above; a missing one is reported only when required.
const char* XmlReadString(const pugi::xml_node& node, const char* path, const char* def, bool required);
bool XmlReadBool(const pugi::xml_node& node, const char* path, bool def, bool required);
int XmlReadInt(const pugi::xml_node& node, const char* path, int def, bool required);
float XmlReadFloat(const pugi::xml_node& node, const char* path, float def, bool required);
pm::Vec2 XmlReadVec2(const pugi::xml_node& node, const char* path, const pm::Vec2& def);
// All three components read whole, or the default stands.
pm::Vec3 XmlReadVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& def, bool required);
pm::Color XmlReadColor(const pugi::xml_node& node, const char* path, const pm::Color& def, bool required);
pm::Vec3 XmlReadColorRGB(const pugi::xml_node& node, const char* path, const pm::Vec3& def, bool required);

// Smallest normal float as minimum and largest float as maximum mean "no bound".
// A value that is not a number takes the default, one past a bound the bound,
// each logged as a bad value is, naming the file.
float XmlReadFloatClamped(const pugi::xml_node& node, const char* path, float def, float minimum, float maximum);
// The file ("classes/trucks/scout.xml", "UserConfig.xml") that the readers name in
// their log lines while this lives; they nest, the innermost naming.
class XML_CLASS_FILE {
public:
    explicit XML_CLASS_FILE(const char* path);
    ~XML_CLASS_FILE();
    XML_CLASS_FILE(const XML_CLASS_FILE&) = delete;
    XML_CLASS_FILE& operator=(const XML_CLASS_FILE&) = delete;
    // The innermost file, "a class file" outside any.
    static const char* Current();

private:
    const char* m_Previous;
};

// A number a class file gives, checked before the game uses it. A missing one is
// the default (reported when required). One that does not read, is not finite
// or lies outside minimum..maximum is logged in one line naming the file, the
// element, the attribute and the text ("Class| classes/trucks/scout.xml: Body
// Mass 'nan' is not a number in 0..1e+06, ..."), ending "using <default>", or
// "refused" when refuse is set. False for a bad value only: the caller refuses
// the part or keeps the default; a missing one it takes as it always has.
bool XmlReadClassFloat(const pugi::xml_node& node, const char* path, float def, float minimum, float maximum,
                       float& out, bool required = false, bool refuse = false);
// Each component within -bound..bound; bad ones make the whole vector the default.
bool XmlReadClassVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& def, float bound, pm::Vec3& out,
                      bool required = false, bool refuse = false);
// The checked value itself, for fields whose bad value simply takes the default.
float XmlClassFloat(const pugi::xml_node& node, const char* path, float def, float minimum, float maximum,
                    bool required = false);
pm::Vec3 XmlClassVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& def, float bound,
                      bool required = false);
bool XmlReadClassVec2(const pugi::xml_node& node, const char* path, const pm::Vec2& def, float bound, pm::Vec2& out);

// A part placed further off its frame than any truck or model is long is no part of it.
constexpr float kMaxClassOffset = 100.0f;  ///< (m)
// A direction or axis is any finite one, its length going: within this it reads.
constexpr float kMaxClassAxis = 1e3f;
// Attributes Up, Dir, Org and Scale of a class file's element, each checked
// as the readers above do: an axis within kMaxClassAxis, the place and the scale within
// bound. A bad one takes its default (logged); false when any was bad.
bool XmlReadClassMatrix(const pugi::xml_node& node, float bound, pm::Matrix& out);

// Attribute "SortingPriority", clamped to -5..5.
int XmlReadSortingPriority(const pugi::xml_node& node);
// A whole number of a class file in minimum..maximum; a bad one is the default,
// logged as XmlReadClassFloat logs.
int XmlClassInt(const pugi::xml_node& node, const char* path, int def, int minimum, int maximum);

// Attributes Up, Dir, Org and Scale of the node. False for an empty node, or when
// a field is present and does not read whole (it takes its default, logged).
bool XmlReadMatrix(const pugi::xml_node& node, const pm::Matrix& def, pm::Matrix& out, bool required);

// Every element named by the last segment under the element reached by the others.
bool XmlGetNodes(std::vector<pugi::xml_node>& list, const pugi::xml_node& node, const char* path);
pugi::xml_node XmlGetNode(const pugi::xml_node& node, const char* path);

// Walks the path creating missing elements; with a value the last segment is an
// attribute set to it. Returns the element reached, empty on failure.
pugi::xml_node XmlAccessNode(const pugi::xml_node& node, const char* path, const char* value);
bool XmlWriteBool(const pugi::xml_node& node, const char* path, bool value);
bool XmlWriteInt(const pugi::xml_node& node, const char* path, int value);
// A value that is not finite is never written: the attribute keeps what it held
// (the last good value of a file read back) or stays out, logged, and false.
bool XmlWriteFloat(const pugi::xml_node& node, const char* path, float value);
// Exact writes keep every bit of the floats; the others keep at most two decimals.
bool XmlWriteVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& value, bool exact = false);
bool XmlWriteMatrix(const pugi::xml_node& node, const pm::Matrix& matrix, bool exact = false);

// The element at a path of element names, created when missing; emptied when clear is set.
bool XmlGetOrCreateNode(const pugi::xml_node& node, const char* path, pugi::xml_node& out, bool clear);
// Removes every child, then every attribute, last first.
void XmlClearNode(const pugi::xml_node& node);

}  // namespace gravik
