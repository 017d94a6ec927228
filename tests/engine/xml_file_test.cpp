#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "engine/xml_file.h"
#include "tests/engine/xml_vfs.h"
#include "tests/support/stderr_capture.h"

using namespace gravik;

namespace {

std::string Print(const pugi::xml_node& node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

class XmlFileTest : public qmtest::VfsTest {
protected:
    void TearDown() override {
        ReleaseXmlTemplates();
        VfsTest::TearDown();
    }
    // Loads with templates and prints the result ("null" when nothing loaded).
    std::string Load(const char* path, bool unscramble = true) {
        std::unique_ptr<pugi::xml_document> doc(LoadXmlWithTemplates(path, unscramble));
        EXPECT_TRUE(g_UnscrambleDataFiles);
        return doc ? Print(*doc) : "null";
    }
};

}  // namespace

TEST_F(XmlFileTest, LoadsScrambledFilesAndReportsReadFailures) {
    WriteScrambled("classes/a.xml", "<?xml version=\"1.0\"?>\n<A x=\"1\"><B/></A>\n");
    WritePlain("empty.xml", "");
    pugi::xml_document doc;
    EXPECT_TRUE(LoadXmlFile(doc, "classes/a.xml"));
    EXPECT_EQ(Print(doc), "<A x=\"1\"><B/></A>");

    qmtest::LogCapture log;
    EXPECT_FALSE(LoadXmlFile(doc, "classes/missing.xml"));
    EXPECT_FALSE(LoadXmlFile(doc, "empty.xml"));
    EXPECT_FALSE(LoadXmlFile(doc, "../outside.xml"));  // never leaves the virtual file system
    EXPECT_EQ(LoadXmlWithTemplates("classes/missing.xml", false), nullptr);
    EXPECT_TRUE(g_UnscrambleDataFiles);
    EXPECT_EQ(log.Text(),
              "XML| Cant open file 'classes/missing.xml'\n"
              "XML| Cant get file size of 'empty.xml'\n"
              "XML| Cant open file '../outside.xml'\n"
              "XML| Cant open file 'classes/missing.xml'\n");
}

TEST_F(XmlFileTest, DetectsUtf16Files) {
    std::u16string text = u"\xFEFF<T name=\"\x00E9t\x00E9\"/>";
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    WriteScrambled("u16.xml", bytes);
    pugi::xml_document doc;
    EXPECT_TRUE(LoadXmlFile(doc, "u16.xml"));
    EXPECT_STREQ(doc.child("T").attribute("name").value(), "\xC3\xA9t\xC3\xA9");
}

TEST_F(XmlFileTest, ParseErrorsKeepWhatCameBefore) {
    // Data the game only reads keeps every element before the error.
    struct Case {
        const char* text;
        const char* line;
        const char* kept;
    } cases[] = {
        {"<Config><System Windowed=\"true\"/><Progress Level=\"3\"/></Config", "'Error parsing end element tag'",
         "<Config><System Windowed=\"true\"/><Progress Level=\"3\"/></Config>"},
        {"<Config><System></Config>", "'Start-end tags mismatch'", "<Config><System/></Config>"},
        {"<Config><A/><System Width=800/></Config>", "'Error parsing element attribute'",
         "<Config><A/><System Width=\"\"/></Config>"},
        {"<!-- nothing but a comment -->", "'Unknown error'", ""},
    };
    for (const Case& c : cases) {
        WriteScrambled("bad.xml", c.text);
        pugi::xml_document doc;
        doc.append_child("Stale");
        bool parsed = true;
        qmtest::LogCapture log;
        EXPECT_TRUE(LoadXmlFile(doc, "bad.xml", &parsed)) << c.text;
        EXPECT_FALSE(parsed);
        EXPECT_EQ(log.Text(), std::string("XML| Cant load 'bad.xml' : ") + c.line + "\n");
        EXPECT_EQ(Print(doc), c.kept) << c.text;
        {
            qmtest::LogCapture quiet;
            EXPECT_EQ(Load("bad.xml"), c.kept);
        }
    }
}

TEST_F(XmlFileTest, WrittenFilesThatDoNotParseGoAside) {
    ASSERT_TRUE(UseWriteFolder("w", true));
    WritePlain("w/UserConfig.xml", "<User><Progress Level=\"3\"/>");
    WritePlain("w/UserConfig.xml.bad", "first");
    WritePlain("w/UserConfig.xml.bad2", "second");
    qmtest::LogCapture log;
    EXPECT_EQ(LoadWrittenXmlFile("UserConfig.xml"), nullptr);
    EXPECT_EQ(log.Text(),
              "XML| Cant load 'UserConfig.xml' : 'Start-end tags mismatch'\n"
              "XML| 'UserConfig.xml' does not parse, kept as 'UserConfig.xml.bad3'\n");
    EXPECT_FALSE(std::filesystem::exists(m_Dir.Path() / "w/UserConfig.xml"));
    EXPECT_EQ(m_Dir.Read("w/UserConfig.xml.bad"), "first");
    EXPECT_EQ(m_Dir.Read("w/UserConfig.xml.bad2"), "second");
    EXPECT_EQ(m_Dir.Read("w/UserConfig.xml.bad3"), "<User><Progress Level=\"3\"/>");

    // A whole file loads as it is; one outside the write directory is left where it is.
    WritePlain("w/UserConfig.xml", "<User/>");
    std::unique_ptr<pugi::xml_document> doc(LoadWrittenXmlFile("UserConfig.xml"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Print(*doc), "<User/>");
    WritePlain("Config.xml", "<Config>");
    qmtest::LogCapture outside;
    EXPECT_EQ(LoadWrittenXmlFile("Config.xml"), nullptr);
    EXPECT_NE(outside.Text().find("XML| 'Config.xml' does not parse and is not in the write directory"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(m_Dir.Path() / "Config.xml"));
}

// What of a written file that breaks off still parsed goes with it aside: a
// file cut at any byte (a full disk, a copy broken off) or damaged there leaves
// no element with a value cut short or a name cut short, and every element the
// cut did not reach whole.
TEST_F(XmlFileTest, AWrittenFileCutAnywhereKeepsOnlyWholeElements) {
    ASSERT_TRUE(UseWriteFolder("w", true));
    const std::string text =
        "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" CurrentLanguage=\"de\">\n"
        "\t\t<Settings SoundLevel=\"0.25\" LODDistance=\"2\" />\n\t\t<Controls GamePadPort=\"1\">\n"
        "\t\t\t<Key Control=\"ui_brake\" First=\"300\" Second=\"40\" />\n\t\t\t<!-- a note -->\n"
        "\t\t\t<Key Control='ui_menu' First=\"80\" Second=\"0\"></Key>\n\t\t</Controls>\n"
        "\t\t<Levels CurrentLevel=\"morvaska\">text</Levels>\n\t</Default>\n</UserConfig>\n";
    pugi::xml_document whole;
    ASSERT_TRUE(whole.load_string(text.c_str()));
    // Where each start tag ends: from there on the element is kept, before it never.
    const auto tagEnd = [&](const char* tag) { return text.find('>', text.find(tag)) + 1; };
    const std::pair<const char*, size_t> tags[] = {{"Default", tagEnd("<Default")},
                                                   {"Settings", tagEnd("<Settings")},
                                                   {"Key", tagEnd("<Key")}};
    // Up to the root's end tag less its '>': the first whole file.
    for (size_t cut = 0; cut < text.rfind('>'); ++cut) {
        SCOPED_TRACE(text.substr(0, cut));
        WritePlain("w/UserConfig.xml", text.substr(0, cut));
        WRITTEN_FILE_ASIDE aside;
        {
            qmtest::LogCapture quiet;
            EXPECT_EQ(LoadWrittenXmlFile("UserConfig.xml", &aside), nullptr);
        }
        std::filesystem::remove(m_Dir.Path() / "w" / aside.m_KeptAs);
        EXPECT_FALSE(aside.m_KeptAs.empty());
        if (!aside.m_Document) continue;
        for (auto [tag, end] : tags)
            EXPECT_EQ(static_cast<bool>(aside.m_Document->select_node((std::string("//") + tag).c_str())), cut >= end)
                << tag;
        // Walk both in document order, the part's nodes a prefix of the whole's.
        std::vector<std::pair<pugi::xml_node, pugi::xml_node>> stack{{*aside.m_Document, whole}};
        while (!stack.empty()) {
            auto [part, full] = stack.back();
            stack.pop_back();
            if (part.type() == pugi::node_element) {
                ASSERT_STREQ(part.name(), full.name());
                for (pugi::xml_attribute a : part.attributes())
                    EXPECT_STREQ(a.value(), full.attribute(a.name()).value()) << part.name() << " " << a.name();
                EXPECT_EQ(std::distance(part.attributes_begin(), part.attributes_end()),
                          std::distance(full.attributes_begin(), full.attributes_end()))
                    << part.name();
            }
            pugi::xml_node p = part.first_child(), f = full.first_child();
            for (; p; p = p.next_sibling(), f = f.next_sibling()) {
                ASSERT_TRUE(f) << "more in the part than in the whole under " << part.name();
                ASSERT_EQ(p.type(), f.type());
                stack.push_back({p, f});
            }
        }
    }
}

TEST_F(XmlFileTest, ConfigIsReadWithoutUnscrambling) {
    WritePlain("Config.xml", "<Config><_x/></Config>");
    WriteScrambled("UserConfig.xml", "<User/>");
    EXPECT_EQ(Load("Config.xml", false), "<Config><_x/></Config>");
    // The flag is back on for everything after it.
    EXPECT_EQ(Load("UserConfig.xml"), "<User/>");
    // Plain text taken through the unscrambling is garbage.
    qmtest::LogCapture log;
    EXPECT_EQ(Load("Config.xml").find("<Config>"), std::string::npos);
    EXPECT_NE(log.Text().find("XML| Cant load 'Config.xml'"), std::string::npos);
}

TEST_F(XmlFileTest, FileWithoutTemplateSectionComesBackUnchanged) {
    WriteScrambled("t.xml", "<Truck _template=\"Big\"><Body _template=\"X\" a=\"1\"/></Truck>");
    EXPECT_EQ(Load("t.xml"), "<Truck _template=\"Big\"><Body _template=\"X\" a=\"1\"/></Truck>");
}

TEST_F(XmlFileTest, TemplatesMergeAtAnyDepthAndChain) {
    WriteScrambled("t.xml",
                   "<_templates>"
                   "<Body><Heavy _template=\"Base\" Mass=\"900\"><Shape Kind=\"box\"/></Heavy>"
                   "<Base Mass=\"100\" Friction=\"0.8\"><Shape Size=\"(1; 1; 1)\"/><Sound/></Base></Body>"
                   "<Wheel><Big Radius=\"1.2\"/></Wheel>"
                   "</_templates>"
                   "<Truck><Body _template=\"Heavy\" Mass=\"5\"><Wheel _template=\"Big\" Radius=\"0.5\"/></Body>"
                   "<Body _template=\"Base\"/><Wheel _template=\"Big\"/></Truck>");
    qmtest::LogCapture log;
    EXPECT_EQ(Load("t.xml"),
              "<Truck>"
              "<Body Mass=\"5\" Friction=\"0.8\"><Wheel Radius=\"0.5\"/><Shape Kind=\"box\" Size=\"(1; 1; 1)\"/><Sound/></Body>"
              "<Body Mass=\"100\" Friction=\"0.8\"><Shape Size=\"(1; 1; 1)\"/><Sound/></Body>"
              "<Wheel Radius=\"1.2\"/></Truck>");
    EXPECT_EQ(log.Text(), "");
}

TEST_F(XmlFileTest, MissingTemplateIsReportedAndDropped) {
    WriteScrambled("t.xml",
                   "<_templates><Body><A x=\"1\"/></Body></_templates>"
                   "<Truck><Body _template=\"Nope\" own=\"2\"><Part/></Body><Wheel _template=\"A\"/></Truck>");
    qmtest::LogCapture log;
    EXPECT_EQ(Load("t.xml"), "<Truck><Body own=\"2\"><Part/></Body><Wheel/></Truck>");
    EXPECT_EQ(log.Text(),
              "XML,System| Template 'A' (type Wheel) not found (Wheel,)\n"
              "XML,System| Template 'Nope' (type Body) not found (Body,)\n");
}

TEST_F(XmlFileTest, MergeRules) {
    pugi::xml_document doc;
    doc.load_string(
        "<D a=\"1\"><W a=\"1\"/></D>"
        "<S a=\"9\" x=\"s\"><W b=\"2\"><P n=\"1\"/></W><W b=\"3\" c=\"4\"><P n=\"2\"/></W>text<!--c--><N/></S>",
        pugi::parse_default | pugi::parse_comments);
    XmlMergeTemplate(doc.child("D"), doc.child("S"));
    // The later of two same-named children is handled first, so its values win and its
    // copies come first; texts and comments are always copied.
    EXPECT_EQ(Print(doc.child("D")), "<D a=\"1\" x=\"s\"><W a=\"1\" b=\"3\" c=\"4\"><P n=\"2\"/></W>text<!--c--><N/></D>");
    EXPECT_EQ(Print(doc.child("S")),
              "<S a=\"9\" x=\"s\"><W b=\"2\"><P n=\"1\"/></W><W b=\"3\" c=\"4\"><P n=\"2\"/></W>text<!--c--><N/></S>");
}

TEST_F(XmlFileTest, SelfIncludingTemplatesStop) {
    WriteScrambled("t.xml",
                   "<_templates>"
                   "<Body><Self _template=\"Self\" m=\"1\"/>"
                   "<A _template=\"B\" a=\"1\"/><B _template=\"A\" b=\"2\"/></Body>"
                   "<Frame><Tree d=\"1\"><Frame _template=\"Tree\"/></Tree>"
                   "<Plain p=\"1\"/></Frame>"
                   "</_templates>"
                   "<M><Body _template=\"Self\"/><Body _template=\"A\"/><Frame _template=\"Tree\"/>"
                   "<Frame _template=\"Plain\"><Frame _template=\"Plain\"/></Frame></M>");
    qmtest::LogCapture log;
    EXPECT_EQ(Load("t.xml"),
              "<M><Body m=\"1\"/><Body a=\"1\" b=\"2\"/><Frame d=\"1\"><Frame/></Frame>"
              "<Frame p=\"1\"><Frame p=\"1\"/></Frame></M>");
    // Reused without recursion (Plain inside Plain) is fine and says nothing.
    EXPECT_EQ(log.Text(),
              "XML,System| Template 'Tree' (type Frame) includes itself (Frame,)\n"
              "XML,System| Template 'A' (type Body) includes itself (Body,)\n"
              "XML,System| Template 'Self' (type Body) includes itself (Body,)\n");
}

TEST_F(XmlFileTest, LibrariesLoadOnceWhileCached) {
    WriteScrambled("templates/lib.xml",
                   "<_templates><Body><Std Mass=\"10\"/><Std Mass=\"20\"/><Own Lib=\"1\"/></Body></_templates>");
    WriteScrambled("a.xml",
                   "<_templates Include=\"lib, missing\"><Body><Own File=\"1\"/></Body></_templates>"
                   "<A><Body _template=\"Std\"/><Body _template=\"Own\"/></A>");
    WriteScrambled("b.xml", "<_templates Include=\"missing,lib\"/><B><Body _template=\"Std\"/></B>");

    qmtest::LogCapture log;
    // A later template of one name replaces the earlier; the file's own section comes first.
    EXPECT_EQ(Load("a.xml"), "<A><Body Mass=\"20\"/><Body File=\"1\"/></A>");
    EXPECT_EQ(log.Text(), "XML| Cant open file 'templates/missing.xml'\n");

    // Cached: neither the removed library nor the missing one is read again.
    std::filesystem::remove(m_Dir.Path() / "templates/lib.xml");
    qmtest::LogCapture cached;
    EXPECT_EQ(Load("b.xml"), "<B><Body Mass=\"20\"/></B>");
    EXPECT_EQ(cached.Text(), "");

    ReleaseXmlTemplates();
    qmtest::LogCapture released;
    EXPECT_EQ(Load("b.xml"), "<B><Body/></B>");
    EXPECT_EQ(released.Text(),
              "XML| Cant open file 'templates/missing.xml'\n"
              "XML| Cant open file 'templates/lib.xml'\n"
              "XML,System| Template 'Std' (type Body) not found (Body,)\n");
}

TEST_F(XmlFileTest, PlainConfigUsesScrambledLibraries) {
    WriteScrambled("templates/lib.xml", "<_templates><System><Def Windowed=\"true\"/></System></_templates>");
    WritePlain("Config.xml", "<_templates Include=\"lib\"/><Config><System _template=\"Def\"/></Config>");
    EXPECT_EQ(Load("Config.xml", false), "<Config><System Windowed=\"true\"/></Config>");
}

TEST_F(XmlFileTest, BrokenLibraryIsLoggedOnceAndKeepsWhatParsed) {
    WriteScrambled("templates/bad.xml", "<_templates><Body><Std Mass=\"10\"/></Body><Wheel><W r=\"1\"></_templates>");
    WriteScrambled("a.xml",
                   "<_templates Include=\"bad\"/><A><Body _template=\"Std\" k=\"1\"/><Cab _template=\"C\"/></A>");
    qmtest::LogCapture log;
    EXPECT_EQ(Load("a.xml"), "<A><Body k=\"1\" Mass=\"10\"/><Cab/></A>");
    EXPECT_EQ(Load("a.xml"), "<A><Body k=\"1\" Mass=\"10\"/><Cab/></A>");
    EXPECT_EQ(log.Text(),
              "XML| Cant load 'templates/bad.xml' : 'Start-end tags mismatch'\n"
              "XML,System| Template 'C' (type Cab) not found (Cab,)\n"
              "XML,System| Template 'C' (type Cab) not found (Cab,)\n");
}

// Templates that use each other several times grow without a cycle: each
// template using the next under eight names, over eight levels, would make
// 8^8 copies.
static std::string MultiplyingTemplates(int levels, int uses) {
    std::string section = "<_templates>";
    for (int kind = 0; kind < uses; ++kind) {
        section += "<K" + std::to_string(kind) + ">";
        for (int level = 0; level < levels; ++level) {
            section += "<T" + std::to_string(level) + ">";
            for (int k = 0; k < uses; ++k)
                section += "<K" + std::to_string(k) + " _template=\"T" + std::to_string(level + 1) + "\"/>";
            section += "</T" + std::to_string(level) + ">";
        }
        section += "<T" + std::to_string(levels) + " leaf=\"1\"/></K" + std::to_string(kind) + ">";
    }
    return section + "</_templates><Root><K0 _template=\"T0\"/></Root>";
}

TEST_F(XmlFileTest, TemplatesThatMultiplyStopWithALogLine) {
    WriteScrambled("grow.xml", MultiplyingTemplates(8, 8));
    qmtest::LogCapture log;
    std::unique_ptr<pugi::xml_document> doc(LoadXmlWithTemplates("grow.xml", true));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(log.Text(), "XML| Templates in 'grow.xml' grow past 262144 nodes, the rest are not applied\n");
    EXPECT_TRUE(doc->child("Root").child("K0").child("K7"));
    EXPECT_FALSE(doc->child("_templates"));

    // Two levels of the same shape are applied in full.
    WriteScrambled("small.xml", MultiplyingTemplates(2, 2));
    qmtest::LogCapture small;
    const std::string two = "<K0><K0 leaf=\"1\"/><K1 leaf=\"1\"/></K0><K1><K0 leaf=\"1\"/><K1 leaf=\"1\"/></K1>";
    EXPECT_EQ(Load("small.xml"), "<Root><K0>" + two + "</K0></Root>");
    EXPECT_EQ(small.Text(), "");
}
