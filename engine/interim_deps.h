// INTERIM: minimal stand-ins for the file, XML and folder helpers that other
// branches are building (InstallUserFile, LoadXmlWithTemplates,
// XmlGetAttribute and the typed readers and writers, the app-data folder).
// The application object uses them until those land; then this file goes.
#pragma once

#include <string>

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace gravik::interim {

void InstallUserFile(const char* fileName, bool force);
pugi::xml_document* LoadXmlWithTemplates(const char* path, bool unscramble);
void ReleaseXmlTemplates();
const char* XmlGetAttribute(const pugi::xml_node& node, const char* path);
bool XmlReadBool(const pugi::xml_node& node, const char* path, bool def);
int XmlReadInt(const pugi::xml_node& node, const char* path, int def);
void XmlWriteText(pugi::xml_node& node, const char* path, const char* text);
std::string AppDataFolder();

}  // namespace gravik::interim
