// The game system's script machine: the start-up order of scripts and
// natives, the camera native, the debugger hook fed with log lines, and the
// machine's end with the user configuration.
#include <gtest/gtest.h>

#include <string>

#include "engine/gravik.h"
#include "engine/log.h"
#include "game/game_scripts.h"
#include "game/quagmor.h"
#include "scripting/lua_vm.h"
#include "tests/engine/app_env.h"
#include "tests/support/lua_chunk.h"
#include "tests/support/scramble_fixture.h"

namespace {

using gravik::QUAGMOR;

class GameScripts : public ::testing::Test {
protected:
    void SetUp() override {
        m_Env.Seed("Config.xml", qmtest::AppEnv::ConfigText("RetailLog=\"true\""));
    }
    void Script(const std::string& name, const std::string& code) {
        m_Env.Stored("scripts/" + name, qmtest::Scrambled(code));
    }
    bool Run(const std::string& code) { return qmtest::RunLua(m_Game->GetLuaVM()->GetState(), code); }
    std::string Global(const char* name) { return qmtest::LuaGlobalText(m_Game->GetLuaVM()->GetState(), name); }
    int Count(const std::string& part) {
        const std::string& log = m_Env.App()->GetLogText();
        int n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    }
    void StartGame() {
        m_Env.Start();
        m_Game = std::make_unique<QUAGMOR>();
        ASSERT_TRUE(m_Game->Start());
        ASSERT_NE(m_Game->GetLuaVM(), nullptr);
        ASSERT_TRUE(m_Game->GetLuaVM()->IsOpen());
    }
    void TearDown() override { m_Game.reset(); }

    qmtest::AppEnv m_Env;
    std::unique_ptr<QUAGMOR> m_Game;
};

TEST_F(GameScripts, GameLogicScriptLoadsBetweenTheEngineAndTheGameNatives) {
    Script("common.lua", "common_saw = type(C_WriteLog)");
    Script("game_logic.lua", "logic_saw = type(C_WriteLog) .. ',' .. type(C_GetCameraEye)");
    StartGame();
    EXPECT_EQ(Global("common_saw"), "nil");
    EXPECT_EQ(Global("logic_saw"), "function,nil");
    for (const gravik::LUA_NATIVE_ENTRY& native : gravik::GetGameLogicNatives())
        EXPECT_TRUE(Run(std::string("assert(type(") + native.m_Global + ") == 'function')")) << native.m_Global;
    EXPECT_EQ(gravik::GetGameLogicNatives().size(), 6u);

    const std::string& log = m_Env.App()->GetLogText();
    size_t at = 0;
    for (const char* line : {"Info,Lua| New state opened.\n", "Info,Quagmor| Init LUA\n", "Info,Lua| Script common.lua compiled (",
                             "Lua| Cant open file 'scripts/events.lua'\n", "Info,Lua| Script game_logic.lua compiled ("}) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found;
    }

    // The camera's eye, surplus arguments noted and ignored.
    ASSERT_TRUE(Run("eye = C_GetCameraEye(1) eye_text = eye.x .. ',' .. eye.y .. ',' .. eye.z"));
    EXPECT_EQ(Global("eye_text"), "8,8,8");
    EXPECT_EQ(Count("Lua| Extra arguments ingored : need 0, lua sent 1 (gravik::GetCameraEye).\n"), 1);
    ASSERT_TRUE(Run("C_CreateLight(nil, 1)"));
    EXPECT_EQ(Count("Lua| Float expected at 1, got nil (gravik::CreateLight).\n"), 1);
    ASSERT_TRUE(Run("C_ShakeTruck(nil, 1)"));  // no truck: refused
    EXPECT_EQ(Count("Lua| ShakeTruck() : the truck is gone, call refused\n"), 1);

    m_Game->SaveUserConfig();
    EXPECT_EQ(m_Game->GetLuaVM(), nullptr);
    EXPECT_EQ(Count("Info,Lua| Closing state\n"), 1);
}

TEST_F(GameScripts, TheDebuggerHookGetsLaterLogLinesUntilItFails) {
    StartGame();
    gravik::LUA_VM* vm = m_Game->GetLuaVM();
    gravik::Log("Test| before the hook");  // nothing on the script side yet
    // Reading an undefined global made an error, as some scripts like it: the
    // hook's lookup stays quiet while there is none.
    ASSERT_TRUE(Run("heard, calls = '', 0 "
                    "setmetatable(_G, {__index = function(_, name) error('undefined global ' .. name) end})"));
    gravik::Log("Test| still no hook");
    ASSERT_TRUE(Run("function decoda_output(line) calls = calls + 1 heard = heard .. line .. ';' end"));
    gravik::Log("Test| first");
    gravik::Log("Test| second");
    EXPECT_EQ(Global("heard"), "Test| first;Test| second;");

    // A hook that logs and then fails: its own line is dropped (no loop), the
    // failure is one line, and the hook hears nothing more.
    ASSERT_TRUE(Run("function decoda_output(line) calls = calls + 1 C_WriteLog('echo of ' .. line) "
                    "error('debugger gone') end"));
    gravik::Log("Test| third");
    EXPECT_TRUE(vm->IsDebuggerOutputDropped());
    EXPECT_EQ(Count("Lua| Error (decoda_output): "), 1);
    EXPECT_EQ(Count("debugger gone; log lines no longer go to it\n"), 1);
    EXPECT_EQ(Count("echo of"), 0);
    gravik::Log("Test| fourth");
    EXPECT_EQ(Global("calls"), "3");
    EXPECT_EQ(Count("Lua| Error (decoda_output): "), 1);
    EXPECT_EQ(vm->GetTop(), 0);

    // The game goes on to its stop and saves the player's file.
    m_Game->SaveUserConfig();
    EXPECT_TRUE(m_Env.StoredExists("UserConfig.xml"));
}

}  // namespace
