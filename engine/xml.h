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

const char* XmlReadString(const pugi::xml_node& node, const char* path, const char* def, bool required);
bool XmlReadBool(const pugi::xml_node& node, const char* path, bool def, bool required);
int XmlReadInt(const pugi::xml_node& node, const char* path, int def, bool required);
float XmlReadFloat(const pugi::xml_node& node, const char* path, float def, bool required);
pm::Vec2 XmlReadVec2(const pugi::xml_node& node, const char* path, const pm::Vec2& def);
// Components that parse replace the default's leading components.
pm::Vec3 XmlReadVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& def, bool required);
pm::Color XmlReadColor(const pugi::xml_node& node, const char* path, const pm::Color& def, bool required);
pm::Vec3 XmlReadColorRGB(const pugi::xml_node& node, const char* path, const pm::Vec3& def, bool required);

// Smallest normal float as minimum and largest float as maximum mean "no bound".
float XmlReadFloatClamped(const pugi::xml_node& node, const char* path, float def, float minimum, float maximum);
// Attribute "SortingPriority", clamped to -5..5.
int XmlReadSortingPriority(const pugi::xml_node& node);

// Attributes Up, Dir, Org and Scale of the node. False for an empty node.
bool XmlReadMatrix(const pugi::xml_node& node, const pm::Matrix& def, pm::Matrix& out, bool required);

// Every element named by the last segment under the element reached by the others.
bool XmlGetNodes(std::vector<pugi::xml_node>& list, const pugi::xml_node& node, const char* path);
pugi::xml_node XmlGetNode(const pugi::xml_node& node, const char* path);

// Walks the path creating missing elements; with a value the last segment is an
// attribute set to it. Returns the element reached, empty on failure.
pugi::xml_node XmlAccessNode(const pugi::xml_node& node, const char* path, const char* value);
bool XmlWriteBool(const pugi::xml_node& node, const char* path, bool value);
bool XmlWriteInt(const pugi::xml_node& node, const char* path, int value);
bool XmlWriteFloat(const pugi::xml_node& node, const char* path, float value);
// Exact writes keep every bit of the floats; the others keep at most two decimals.
bool XmlWriteVec3(const pugi::xml_node& node, const char* path, const pm::Vec3& value, bool exact = false);
bool XmlWriteMatrix(const pugi::xml_node& node, const pm::Matrix& matrix, bool exact = false);

// The element at a path of element names, created when missing; emptied when clear is set.
bool XmlGetOrCreateNode(const pugi::xml_node& node, const char* path, pugi::xml_node& out, bool clear);
// Removes every child, then every attribute, last first.
void XmlClearNode(const pugi::xml_node& node);

}  // namespace gravik
