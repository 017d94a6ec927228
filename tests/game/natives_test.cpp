// The natives scripts reach the engine through: their order, ray casts,
// sound volumes and fades on a truck's live engine sound, particles and
// lights that scripts create and delete, pointers handed back stale, and the
// limits on what a script can make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sound.h"
#include "engine/soundset.h"
#include "engine/utils.h"
#include "game/collision_layers.h"
#include "game/drive_camera.h"
#include "game/drive_logic.h"
#include "game/game_scripts.h"
#include "input/input_manager.h"
#include "platform/physics/physics.h"
#include "render/light.h"
#include "render/particles.h"
#include "render/scene.h"
#include "scripting/lua_vm.h"
#include "tests/game/level_game.h"
#include "tests/support/lua_chunk.h"
#include "tests/vehicles/flat_ground.h"

namespace {

class Natives : public qmtest::LevelGame {
protected:
    void SetUp() override {
        LevelGame::SetUp();
        StartGame();
    }
    void TearDown() override {
        if (m_Truck) m_Truck->Release();
        LevelGame::TearDown();
    }
    bool Run(const std::string& code) { return qmtest::RunLua(m_Game->GetLuaVM()->GetState(), code); }
    std::string Global(const char* name) { return qmtest::LuaGlobalText(m_Game->GetLuaVM()->GetState(), name); }
    // The scout's engine sound, as the global "engine" of the scripts.
    gravik::SOUND* EngineSound() {
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        m_Truck = gravik::CreateTruck(m_Game->GetLuaVM(), setup);
        if (!m_Truck) return nullptr;
        for (const gravik::TRUCK_SOUNDSET& s : m_Truck->m_SoundSets)
            if (s.m_Name == "Engine") {
                m_Game->GetLuaVM()->PushPointer(s.m_SoundSet);
                m_Game->GetLuaVM()->SetGlobal("engine_set");
                EXPECT_TRUE(Run("engine = C_GetSoundsetSound(engine_set, 'Engine')"));
                return s.m_SoundSet->FindSound("Engine", true);
            }
        return nullptr;
    }
    gravik::TRUCK* m_Truck = nullptr;
};

TEST_F(Natives, TwentyFiveEngineNativesThenSixGameNativesInTheirOrder) {
    const std::vector<std::string> engine{
        "C_WriteLog", "C_RenderDebugString", "C_TraceDebugString", "C_RenderDebugPoint", "C_RenderDebugLine",
        "C_CreateParticles", "C_CreateParticlesHandle", "C_SetParticlesClipPlane", "C_AddParticle",
        "C_AddHandleParticle", "C_DeleteParticles", "C_GetSoundsetSound", "C_GetSoundsetRandomSound",
        "C_GetSoundsetEmitterPos", "C_SoundsetStop", "C_SoundPlay", "C_SoundStop", "C_SoundFadeIn", "C_SoundFadeOut",
        "C_SoundGetVolumeMultiplier", "C_SoundSetVolumeMultiplier", "C_SoundSetVolume", "C_SoundSetFrequencyRatio",
        "C_IsTruckSubmergedAt", "C_WorldRaycast"};
    const std::vector<std::string> game{"C_GetCameraEye", "C_ShakeDriveCamera", "C_ShakeTruck",
                                        "C_CreateLight",  "C_SetLightColor",    "C_DeleteLight"};
    std::vector<std::string> names;
    for (const gravik::LUA_NATIVE_ENTRY& e : gravik::GetEngineNatives()) names.push_back(e.m_Global);
    EXPECT_EQ(names, engine);
    names.clear();
    for (const gravik::LUA_NATIVE_ENTRY& e : gravik::GetGameLogicNatives()) names.push_back(e.m_Global);
    EXPECT_EQ(names, game);
    // All of them reach a native now: none refuses as not there yet.
    for (const std::string& n : engine) ASSERT_TRUE(Run("pcall(" + n + ")")) << n;
    for (const std::string& n : game) ASSERT_TRUE(Run("pcall(" + n + ")")) << n;
    EXPECT_EQ(LogCount("is not available yet"), 0);
}

TEST_F(Natives, TheWorldRayReachesSixteenTimesItsDirection) {
    pk::RigidBody* ground = qmtest::AddFlatGround(gravik::PHYSICS_WORLD::GetInstance()->GetWorld(), 50);
    struct Case {
        const char* direction;
        const char* want;
    };
    // From 20 above the ground: a unit direction falls short, one of length 2 reaches 32.
    const Case cases[] = {
        {"{x = 0, y = 0, z = 0}", "false 0 0 0 0 1 0"},
        {"{x = 0, y = -1, z = 0}", "false 0 0 0 0 1 0"},
        {"{x = 0, y = -2, z = 0}", "true 3 0 -1 0 1 0"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Run(std::string("local hit, p, n = C_WorldRaycast({x = 3, y = 20, z = -1}, ") + c.direction +
                        ") ray = tostring(hit) .. ' ' .. math.floor(p.x + 0.5) .. ' ' .. math.floor(p.y + 0.5) .. "
                        "' ' .. math.floor(p.z + 0.5) .. ' ' .. n.x .. ' ' .. n.y .. ' ' .. n.z"));
        EXPECT_EQ(Global("ray"), c.want) << c.direction;
    }
    gravik::PHYSICS_WORLD::GetInstance()->GetWorld()->RemoveEntity(ground);
    ground->RemoveReference();
}

TEST_F(Natives, VolumeMultipliersAndFadesOnALiveSound) {
    gravik::SOUND* engine = EngineSound();
    ASSERT_NE(engine, nullptr);
    struct Case {
        const char* value;
        float kept;
        bool refused;
    };
    const Case cases[] = {{"0", 0, false}, {"512", 512, false}, {"-0.01", 512, true}, {"512.5", 512, true}};
    for (const Case& c : cases) {
        const int before = LogCount("Lua| SoundSetVolumeMultiplier() : incorrect multiplier");
        ASSERT_TRUE(Run(std::string("C_SoundSetVolumeMultiplier(engine, ") + c.value + ")"));
        EXPECT_EQ(engine->GetVolumeMultiplier(), c.kept) << c.value;
        EXPECT_EQ(LogCount("Lua| SoundSetVolumeMultiplier() : incorrect multiplier") - before, c.refused ? 1 : 0);
    }
    // A surplus argument is noted and the call still answers.
    ASSERT_TRUE(Run("volume = C_SoundGetVolumeMultiplier(engine, 1)"));
    EXPECT_EQ(Global("volume"), "512");
    EXPECT_EQ(LogCount("Lua| Extra arguments ingored : need 1, lua sent 2 (gravik::SoundGetVolumeMultiplier)."), 1);
    ASSERT_TRUE(Run("zero = C_SoundGetVolumeMultiplier(nil)"));
    EXPECT_EQ(Global("zero"), "0");

    // Fades only while the sound plays; the curve defaults to "exp_in" and "exp_out".
    ASSERT_TRUE(Run("C_SoundFadeIn(engine, 2)"));
    EXPECT_EQ(engine->GetVolume().m_Curve, gravik::PARAMETER_FLOAT_CURVE_NONE);
    ASSERT_TRUE(Run("C_SoundPlay(engine, true) C_SoundFadeIn(engine, 2)"));
    EXPECT_EQ(engine->GetVolume().m_Curve, gravik::PARAMETER_FLOAT_CURVE_EXP_IN);
    EXPECT_EQ(engine->GetVolume().m_Duration, 2.0f);
    ASSERT_TRUE(Run("C_SoundFadeOut(engine, 1)"));
    EXPECT_EQ(engine->GetVolume().m_Curve, gravik::PARAMETER_FLOAT_CURVE_EXP_OUT);
    EXPECT_GT(engine->GetStopTime(), 0.0);
    ASSERT_TRUE(Run("C_SoundFadeIn(engine, 1, 'wobble')"));
    EXPECT_EQ(engine->GetVolume().m_Curve, gravik::PARAMETER_FLOAT_CURVE_NONE);
    EXPECT_EQ(engine->GetStopTime(), 0.0);
    // The set's emitter sits on the truck; a set without one is reported.
    ASSERT_TRUE(Run("local p = C_GetSoundsetEmitterPos(nil) origin = p.x .. ',' .. p.y .. ',' .. p.z"));
    EXPECT_EQ(Global("origin"), "0,0,0");
    ASSERT_TRUE(Run("C_SoundsetStop(engine_set)"));
    ASSERT_TRUE(Run("C_SoundStop(engine)"));
    EXPECT_FALSE(engine->IsPlaying());
}

TEST_F(Natives, ParticlesAndLightsAScriptDeletedAreRefusedWhenHandedBackAgain) {
    // A class of its own: the class files need a graphics device for their effect and texture.
    gravik::PARTICLE_SYSTEM* particles = gravik::PARTICLE_SYSTEM::GetInstance();
    particles->m_Classes.push_back(std::make_unique<gravik::PARTICLE_CLASS>("test_smoke", nullptr));
    ASSERT_TRUE(Run("smoke = C_CreateParticles('test_smoke')"));
    ASSERT_EQ(particles->m_Emitters.size(), 1u);
    ASSERT_TRUE(Run("C_AddParticle(smoke, {x = 0, y = 1, z = 0}, {x = 0, y = 1, z = 0})"));
    EXPECT_EQ(particles->m_Emitters[0]->m_Requests.size(), 1u);
    EXPECT_EQ(particles->m_Emitters[0]->m_Requests[0].scale, 1.0f);
    ASSERT_TRUE(Run("C_DeleteParticles(smoke)"));
    EXPECT_TRUE(particles->m_Emitters.empty());
    ASSERT_TRUE(Run("C_DeleteParticles(smoke) C_AddParticle(smoke, {x = 0, y = 1, z = 0}, {x = 0, y = 1, z = 0})"));
    EXPECT_EQ(LogCount("Lua| DeleteParticles() : the particles are gone, call refused"), 1);
    EXPECT_EQ(LogCount("Lua| AddParticle() : the particles are gone, call refused"), 1);

    // Handles: the same while the emitter lives, a stale one ignored quietly.
    ASSERT_TRUE(Run("h = C_CreateParticlesHandle(nil, 'test_smoke', 8) h2 = C_CreateParticlesHandle(h, 'test_smoke', 8) "
                    "same = tostring(h == h2) C_AddHandleParticle(h, {x = 0, y = 0, z = 0}, {x = 0, y = 1, z = 0}, 2)"));
    EXPECT_EQ(Global("same"), "true");
    ASSERT_EQ(particles->m_Emitters.size(), 1u);
    EXPECT_EQ(particles->m_Emitters[0]->m_Requests.at(0).scale, 2.0f);
    delete particles->m_Emitters[0];
    ASSERT_TRUE(Run("C_AddHandleParticle(h, {x = 0, y = 0, z = 0}, {x = 0, y = 1, z = 0})"));

    // Lights: two arguments give a black light at the origin in the first scene.
    gravik::SCENE* scene = m_Game->GetFirstScene();
    const size_t lights = scene->m_OwnLights.size();
    ASSERT_TRUE(Run("lamp = C_CreateLight(1, 6)"));
    ASSERT_EQ(scene->m_OwnLights.size(), lights + 1);
    const gravik::LIGHT* lamp = scene->m_OwnLights.back();
    EXPECT_EQ(lamp->m_vPos.x, 0.0f);
    EXPECT_EQ(lamp->m_cColor.r, 0.0f);
    EXPECT_EQ(lamp->m_distAttenEnd, 6.0f);
    ASSERT_TRUE(Run("C_SetLightColor(lamp, {x = 1, y = 0.5, z = 0.25})"));
    EXPECT_EQ(lamp->m_cColor.g, 0.5f);
    ASSERT_TRUE(Run("C_DeleteLight(lamp)"));
    EXPECT_EQ(scene->m_OwnLights.size(), lights);
    ASSERT_TRUE(Run("C_SetLightColor(lamp, {x = 1, y = 1, z = 1}) C_DeleteLight(lamp)"));
    EXPECT_EQ(LogCount("Lua| SetLightColor() : the light is gone, call refused"), 1);
    EXPECT_EQ(LogCount("Lua| DeleteLight() : the light is gone, call refused"), 1);
    // One the script keeps goes with the scenes at the stop.
    ASSERT_TRUE(Run("kept = C_CreateLight(1, 6, {x = 1, y = 1, z = 1}, {x = 3, y = 4, z = 5})"));
    EXPECT_EQ(scene->m_OwnLights.back()->m_vPos.z, 5.0f);
}

TEST_F(Natives, ShakingTheDriveCameraRumblesForItsDurationAndANegativeOneForOneFrame) {
    gravik::GAME_INPUT_MANAGER* input = gravik::GAME_INPUT_MANAGER::GetInstance();
    ASSERT_TRUE(Run("C_ShakeDriveCamera(1)"));  // no drive logic yet: nothing
    EXPECT_EQ(input->GetLeftMotor(), 0.0f);
    Frame();  // the level starts, and with it the driving
    ASSERT_NE(Drive(), nullptr);
    struct Case {
        const char* call;
        float afterHalfSecond;
    };
    const Case cases[] = {{"C_ShakeDriveCamera(1)", 32767 * 0.5f}, {"C_ShakeDriveCamera(0)", 0},
                          {"C_ShakeDriveCamera(-1, 2)", 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Run(c.call));
        EXPECT_EQ(input->GetLeftMotor(), 32767.0f) << c.call;
        input->Update(0.5f);
        EXPECT_NEAR(input->GetLeftMotor(), c.afterHalfSecond, 1.0f) << c.call;
        input->Update(1.0f);
    }
}

// A shake whose strength is no number, or past any shake, is refused: the eye
// left for no place and stayed there for the rest of the drive.
TEST_F(Natives, AShakeOfAStrengthPastAnyShakeIsRefusedAndTheViewStays) {
    EnterLevel();
    ASSERT_NE(Driven(), nullptr);
    gravik::DRIVE_CAMERA* camera = Drive()->GetCamera();
    ASSERT_NE(camera, nullptr);
    // The game without a device reads no "media.xml": the rings are read here.
    pugi::xml_document media;
    ASSERT_TRUE(media.load_file(QM_SOURCE_DIR "/media/media.xml"));
    camera->LoadCameraStates(media.child("MediaData"));
    Frames(60);
    const pm::Vec3 settled = camera->m_Eye;
    ASSERT_GT(pm::Vec3Length(settled), 1.0f) << "the eye follows the truck";
    for (const char* call : {"C_ShakeDriveCamera(0.5, 0/0)", "C_ShakeDriveCamera(0.5, math.huge)",
                             "C_ShakeDriveCamera(0.5, -1e30)"}) {
        SCOPED_TRACE(call);
        qmtest::LogCapture log;
        ASSERT_TRUE(Run(call));
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Lua| ShakeDriveCamera() : incorrect strength"), 1);
        Frames(60);
        EXPECT_LT(pm::Vec3Length(camera->m_Eye - settled), 1.0f);
    }
}

// Something the scripts run for, as a truck is.
class OWNER : public gravik::LUA_VM_ENTITY {
public:
    ~OWNER() override { Detach(); }
    void OnVMInit(gravik::LUA_VM*) override {}
    void OnVMClose(gravik::LUA_VM*) override {}
};

class ScriptLimits : public Natives {
protected:
    void SetUp() override {
        Natives::SetUp();
        // A class of its own: the class files need a graphics device for their effect and texture.
        Particles()->m_Classes.push_back(std::make_unique<gravik::PARTICLE_CLASS>("test_smoke", nullptr));
    }
    void TearDown() override {
        // The emitters scripts made are the scripts' to delete.
        std::vector<gravik::PARTICLE_EMITTER*> made;
        for (gravik::PARTICLE_EMITTER* e : Particles()->m_Emitters)
            if (e->m_ForScript) made.push_back(e);
        for (gravik::PARTICLE_EMITTER* e : made) delete e;
        Natives::TearDown();
    }
    static gravik::PARTICLE_SYSTEM* Particles() { return gravik::PARTICLE_SYSTEM::GetInstance(); }
    // Makes n emitters with those arguments after the class, keeping those made in "made".
    static std::string MakeEmitters(const char* arguments, int n = 20000) {
        return std::string("made = made or {} for i = 1, ") + std::to_string(n) +
               " do local e = C_CreateParticles('test_smoke'" + arguments +
               ") if e then made[#made + 1] = e end end";
    }
    static constexpr const char* kEmitterLimit = "Lua| CreateParticles() : the script's particle emitters are at their "
                                                 "limit (32 emitters, 262144 particles), call refused";
};

TEST_F(ScriptLimits, TwentyThousandEmittersInOneCallStopAtTheLimitWithOneLine) {
    struct Case {
        const char* capacity;
        size_t made;  // 32 at most, or as many as fit 262144 particles
    };
    // No capacity, or one beyond what a frame draws, holds 32768.
    const Case cases[] = {{", 64", 32}, {", 4096", 32}, {"", 8}, {", -5", 8}, {", 1000000", 8}, {", 20000", 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        ASSERT_TRUE(Run(MakeEmitters(c.capacity) + " count = #made"));
        EXPECT_EQ(Particles()->m_Emitters.size(), c.made);
        EXPECT_EQ(Global("count"), std::to_string(c.made));
        ASSERT_TRUE(Run("for _, e in ipairs(made) do C_DeleteParticles(e) end made = nil"));
        EXPECT_TRUE(Particles()->m_Emitters.empty());
    }
    // Over a hundred thousand refusals of the game's own calls: one line.
    EXPECT_EQ(LogCount(kEmitterLimit), 1);

    // Handles count the same; those without particles go at the next step.
    ASSERT_TRUE(Run("for i = 1, 20000 do C_CreateParticlesHandle(nil, 'test_smoke', 8) end"));
    EXPECT_EQ(Particles()->m_Emitters.size(), 32u);
    EXPECT_EQ(LogCount("Lua| CreateParticlesHandle() : the script's particle emitters are at their limit"), 1);
    Particles()->Process(0.1f);
    EXPECT_TRUE(Particles()->m_Emitters.empty());

    // Lights: a scene with no more than 256 of the scripts'.
    gravik::SCENE* scene = m_Game->GetFirstScene();
    const size_t lights = scene->m_OwnLights.size();
    ASSERT_TRUE(Run("for i = 1, 20000 do C_CreateLight(1, 6) end"));
    EXPECT_EQ(scene->m_OwnLights.size(), lights + 256);
    EXPECT_EQ(LogCount("Lua| CreateLight() : scripts hold 256 lights, the most they may, call refused"), 1);
}

TEST_F(ScriptLimits, EachCallerHasItsOwnEmittersAndItsRefusalsAreCountedWhenItGoes) {
    ASSERT_TRUE(Run(MakeEmitters(", 64")));
    ASSERT_EQ(Particles()->m_Emitters.size(), 32u);
    // A truck's calls make emitters of its own while the game's are at the limit.
    ASSERT_TRUE(Run("function Make() " + MakeEmitters(", 64") + " end"));
    gravik::LUA_VM* vm = m_Game->GetLuaVM();
    OWNER truck;
    truck.Attach(vm);
    ASSERT_TRUE(vm->SelectFunction("Make", &truck));
    ASSERT_TRUE(vm->CallFunction(0));
    EXPECT_EQ(Particles()->m_Emitters.size(), 64u);
    EXPECT_EQ(LogCount(kEmitterLimit), 2);
    truck.Detach();
    EXPECT_EQ(LogCount("Lua| Came 19968 times: CreateParticles() : the script's particle emitters are at their limit"),
              1);
    ASSERT_TRUE(Run("for _, e in ipairs(made) do C_DeleteParticles(e) end"));
    EXPECT_TRUE(Particles()->m_Emitters.empty());
}

TEST_F(ScriptLimits, AMillionParticlesOnOneEmitterStopAtWhatAFrameDrawsWhileTheEnginesOwnGrowAsBefore) {
    const std::string million = "local v = {x = 0, y = 1, z = 0} for i = 1, 1000000 do ";
    ASSERT_TRUE(Run("p = C_CreateParticles('test_smoke') " + million + "C_AddParticle(p, v, v) end"));
    ASSERT_EQ(Particles()->m_Emitters.size(), 1u);
    gravik::PARTICLE_EMITTER* e = Particles()->m_Emitters[0];
    EXPECT_EQ(e->m_Requests.size(), 32768u);
    Particles()->Process(0.1f);
    EXPECT_EQ(e->m_Live, 32768u);
    EXPECT_EQ(e->m_Size, 32768u);
    ASSERT_TRUE(Run(million + "C_AddParticle(p, v, v) end"));
    Particles()->Process(0.1f);
    EXPECT_EQ(e->m_Live, 32768u);
    EXPECT_EQ(e->m_Size, 32768u);
    EXPECT_EQ(LogCount("Lua| AddParticle() : 32768 particles already wait on the emitter, the most it holds, call "
                       "refused"),
              1);
    // A handle's emitter stops at the capacity the script gave it.
    ASSERT_TRUE(Run("h = C_CreateParticlesHandle(nil, 'test_smoke', 8) " + million + "C_AddHandleParticle(h, v, v) end"));
    ASSERT_EQ(Particles()->m_Emitters.size(), 2u);
    EXPECT_EQ(Particles()->m_Emitters[1]->m_Requests.size(), 8u);
    EXPECT_EQ(LogCount("Lua| AddHandleParticle() : 8 particles already wait on the emitter"), 1);

    // The engine's own emitter without a maximum grows as it always did, and scripts cannot feed it.
    gravik::PARTICLE_EMITTER* own = Particles()->CreateParticles("test_smoke", 0);
    ASSERT_NE(own, nullptr);
    int added = 0;
    for (int i = 0; i < 40000; ++i) added += own->AddParticle({float(i), 0, 0}, {0, 1, 0}, 1, 1, 1);
    EXPECT_EQ(added, 40000);
    m_Game->GetLuaVM()->PushPointer(own);
    m_Game->GetLuaVM()->SetGlobal("own");
    ASSERT_TRUE(Run("C_AddParticle(own, {x = 0, y = 0, z = 0}, {x = 0, y = 1, z = 0}) C_DeleteParticles(own)"));
    EXPECT_EQ(LogCount("Lua| AddParticle() : the particles are gone, call refused"), 1);
    EXPECT_EQ(LogCount("Lua| DeleteParticles() : the particles are gone, call refused"), 1);
    Particles()->Process(0.1f);
    EXPECT_EQ(own->m_Live, 40000u);
    EXPECT_EQ(own->m_Size, 65536u);
    delete own;
}

}  // namespace
