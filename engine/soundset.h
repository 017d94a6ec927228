// Sound sets: the named sounds and sound lists of a class file
// "classes/soundsets/<name>.xml", loaded for one owner and heard from its emitter.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gravik {

class SOUND;
class SOUND_EMITTER;

// The parsed class file; file names are relative to "sounds/" without ".wav".
struct SOUNDSET_DESC {
    std::vector<std::pair<std::string, std::string>> m_Sounds;               // (name, file)
    std::vector<std::pair<std::string, std::vector<std::string>>> m_Lists;   // (name, member files)
};

class SOUNDSET {
public:
    SOUNDSET(const std::string& name, const SOUNDSET_DESC& desc, SOUND_EMITTER* emitter);
    ~SOUNDSET();
    SOUNDSET(const SOUNDSET&) = delete;
    SOUNDSET& operator=(const SOUNDSET&) = delete;

    SOUND* FindSound(const char* name, bool quiet) const;
    const std::vector<SOUND*>* FindSoundList(const char* name, bool quiet) const;
    SOUND* GetRandomSound(const char* listName, bool quiet) const;
    // With a name: any member of that list playing; without: any member of any list.
    bool IsPlaying(const char* listName, bool quiet) const;
    void Stop(const char* listName);

    const std::string& GetName() const { return m_Name; }
    SOUND_EMITTER* GetEmitter() const { return m_Emitter; }
    const std::map<std::string, SOUND*>& GetSounds() const { return m_Sounds; }
    const std::map<std::string, std::vector<SOUND*>>& GetLists() const { return m_Lists; }

private:
    std::string m_Name;
    SOUND_EMITTER* m_Emitter = nullptr;
    std::map<std::string, SOUND*> m_Sounds;
    std::map<std::string, std::vector<SOUND*>> m_Lists;
};

}  // namespace gravik
