/*
 * Builds sound sets from XML descriptions and looks up their sounds by name. SOUND_SYSTEM parses a
 * description through LoadSoundsetDesc and keeps it by name; each SOUNDSET made from it then loads
 * sounds of its own, all bound to one emitter. The description is read only while the set is being
 * constructed. Single sounds and lists are kept apart: FindSound serves the first, while random
 * choice, IsPlaying and Stop work on lists alone.
 */
#include "engine/soundset.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/log.h"
#include "engine/sound.h"
#include "engine/sound_emitter.h"
#include "engine/utils.h"
#include "engine/xml.h"
#include "engine/xml_file.h"

namespace gravik {
namespace {

constexpr const char* kRootName = "GravikSoundSet";

bool SystemReady() {
    SOUND_SYSTEM* system = SOUND_SYSTEM::GetInstance();
    return system && system->IsReady();
}

}  // namespace

// A description that fails to load is not cached, so the next call reads the file again; a cached
// one is not reread. The returned set is new at each call.
SOUNDSET* SOUND_SYSTEM::CreateSoundset(const std::string& name, SOUND_EMITTER* emitter) {
    SOUNDSET_DESC* desc = nullptr;
    auto cached = m_SoundsetDescs.find(name);
    if (cached != m_SoundsetDescs.end()) {
        desc = cached->second;
    } else {
        std::string path = "classes/soundsets/" + name + ".xml";
        desc = LoadSoundsetDesc(path.c_str());
        if (!desc) {
            Log("Sound| Cant create soundset %s", name.c_str());
            return nullptr;
        }
        m_SoundsetDescs[name] = desc;
    }
    return new SOUNDSET(name, *desc, emitter);
}

SOUNDSET_DESC* SOUND_SYSTEM::LoadSoundsetDesc(const char* path) {
    if (!path) {
        Log("Soundset| Cant open XML : no file specified");
        return nullptr;
    }
    std::unique_ptr<pugi::xml_document> document(LoadXmlWithTemplates(path, true));
    if (!document) return nullptr;
    pugi::xml_node root = document->child(kRootName);
    if (!root) {
        Log("Soundset| Cant open XML %s : Cant locate root XML node %s", path, kRootName);
        return nullptr;
    }

    auto desc = std::make_unique<SOUNDSET_DESC>();
    for (pugi::xml_node node : root.children("Sound")) {
        const char* name = XmlReadString(node, "Name", nullptr, true);
        const char* file = XmlReadString(node, "File", nullptr, true);
        if (!name || !file) continue;
        for (const auto& entry : desc->m_Sounds) {
            if (entry.first == name) {
                Log("Sound| Cant add sound %s to soundset %s : duplicated name", name, path);
                break;
            }
        }
        desc->m_Sounds.emplace_back(name, file);
    }

    for (pugi::xml_node node : root.children("SoundsList")) {
        const char* name = XmlReadString(node, "Name", nullptr, true);
        const char* files = XmlReadString(node, "Files", nullptr, true);
        if (!name || !files) continue;
        for (const auto& entry : desc->m_Sounds) {
            if (entry.first == name) {
                Log("Sound| Cant add soundlist %s to soundset %s : duplicated name", name, path);
                break;
            }
        }
        std::string filesText = files;
        std::string prefix = GetFileTitle(filesText);
        size_t slash = filesText.find_last_of("/\\");
        // A list given as "steps/wood" is looked for in "sounds/steps/", one given as "wood" in
        // "sounds/" itself.
        std::string folder = slash == std::string::npos ? std::string("sounds/") : "sounds/" + filesText.substr(0, slash) + "/";

        std::vector<std::pair<std::string, std::string>> listing;
        ListFiles(listing, folder);
        std::vector<std::string> members;
        for (const auto& entry : listing) {
            const std::string& title = entry.first;
            // With the prefix "wood", a title "wood3" joins the list, "wood" itself is passed over
            // silently, and "wooden" is logged as a bad name. The number only has to be there: its
            // value is not kept, so gaps do no harm.
            if (title.size() <= prefix.size() || title.compare(0, prefix.size(), prefix) != 0) continue;
            int number = 0;
            if (std::sscanf(title.c_str() + prefix.size(), "%d", &number) == 1)
                members.push_back(title);
            else
                Log("Sound| Cant add soundlist node %s to soundset %s : bad filename", title.c_str(), path);
        }
        if (!members.empty()) desc->m_Lists.emplace_back(name, std::move(members));
    }

    if (desc->m_Sounds.empty() && desc->m_Lists.empty()) {
        Log("Sound| Cant load empty soundset %s", path);
        return nullptr;
    }
    return desc.release();
}

// The set and each of its sounds hold their own reference on the emitter. Sounds that cannot be
// loaded are left out, so without an audio device the set exists but is empty.
SOUNDSET::SOUNDSET(const std::string& name, const SOUNDSET_DESC& desc, SOUND_EMITTER* emitter)
    : m_Name(name), m_Emitter(emitter) {
    if (m_Emitter) m_Emitter->AddRef();
    SOUND_SYSTEM* system = SOUND_SYSTEM::GetInstance();
    if (!system) return;
    for (const auto& entry : desc.m_Sounds) {
        SOUND* sound = system->LoadSound(entry.second, emitter);
        if (!sound) continue;
        // A name given twice in the description comes by here twice: the later sound takes the
        // slot and the earlier is deleted with its voice. If the later one fails to load, the
        // earlier stays.
        SOUND*& slot = m_Sounds[entry.first];
        delete slot;
        slot = sound;
    }
    for (const auto& entry : desc.m_Lists) {
        for (const std::string& member : entry.second) {
            // Members are loaded from "sounds/" itself, whatever folder the list was found in.
            SOUND* sound = system->LoadSound(member, emitter);
            if (sound) m_Lists[entry.first].push_back(sound);
        }
    }
}

SOUNDSET::~SOUNDSET() {
    for (auto& entry : m_Sounds) delete entry.second;
    m_Sounds.clear();
    for (auto& entry : m_Lists)
        for (SOUND* sound : entry.second) delete sound;
    m_Lists.clear();
    if (m_Emitter) m_Emitter->Release();
    m_Emitter = nullptr;
}

// Without a working device this is null and nothing is logged, whatever quiet says. The sound
// still belongs to the set and dies with it.
SOUND* SOUNDSET::FindSound(const char* name, bool quiet) const {
    if (!SystemReady()) return nullptr;
    auto it = m_Sounds.find(name);
    if (it != m_Sounds.end()) return it->second;
    if (!quiet) Log("Sound| Sound %s not found in soundset %s", name, m_Name.c_str());
    return nullptr;
}

const std::vector<SOUND*>* SOUNDSET::FindSoundList(const char* name, bool quiet) const {
    if (!SystemReady()) return nullptr;
    auto it = m_Lists.find(name);
    if (it != m_Lists.end()) return &it->second;
    if (!quiet) Log("Sound| SoundList %s not found in soundset %s", name, m_Name.c_str());
    return nullptr;
}

SOUND* SOUNDSET::GetRandomSound(const char* listName, bool quiet) const {
    const std::vector<SOUND*>* list = FindSoundList(listName, quiet);
    if (!list || list->empty()) return nullptr;
    // The remainder keeps the index in range: 7 from rand with three sounds picks index 1. The
    // same sound may come up twice running.
    return (*list)[static_cast<size_t>(std::rand()) % list->size()];
}

// A null name asks about every list at once. An unknown list counts as not playing.
bool SOUNDSET::IsPlaying(const char* listName, bool quiet) const {
    if (listName) {
        const std::vector<SOUND*>* list = FindSoundList(listName, quiet);
        if (!list) return false;
        for (SOUND* sound : *list)
            if (sound->IsPlaying()) return true;
        return false;
    }
    for (const auto& entry : m_Lists)
        for (SOUND* sound : entry.second)
            if (sound->IsPlaying()) return true;
    return false;
}

// Cuts the members off at once, with no fade. A null name covers every list, and an unknown one is
// logged.
void SOUNDSET::Stop(const char* listName) {
    if (listName) {
        const std::vector<SOUND*>* list = FindSoundList(listName, false);
        if (!list) return;
        for (SOUND* sound : *list) sound->Stop();
        return;
    }
    for (auto& entry : m_Lists)
        for (SOUND* sound : entry.second) sound->Stop();
}

}  // namespace gravik
