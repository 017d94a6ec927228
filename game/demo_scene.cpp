// The first scene's stand-in content until the game logic loads levels.
#include <memory>
#include <pugixml.hpp>

#include "engine/log.h"
#include "engine/resources.h"
#include "engine/sound.h"
#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "engine/xml.h"
#include "engine/xml_file.h"
#include "game/quagmor.h"
#include "game/user_settings.h"
#include "render/light.h"
#include "render/model.h"
#include "render/model_attachment.h"
#include "render/particles.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "render/shadowmap.h"
#include "render/sky.h"
#include "physics/havok.h"
#include "physics/physics_model.h"
#include "platform/physics/physics.h"
#include "vehicles/truck.h"
#include "terrain/terrain.h"

namespace gravik {

namespace {

constexpr float kShadowArea = 14.0f;  // half size of the shadowed square around the camera's target

pm::Vec3 ColorRGB(const pugi::xml_node& node, const char* name, const pm::Vec3& def) {
    return XmlReadColorRGB(node, name, def, false);
}

}  // namespace

// Returns false only when the document or its root element is missing; a sound, truck or level
// that cannot be placed does not change the result. The scenes store plain pointers to the lights
// and the shadow map, which the QUAGMOR members own.
bool QUAGMOR::PlaceDemoScene() {
    RemoveDemoScene();
    m_FirstScene = std::make_unique<SCENE>();
    m_SecondScene = std::make_unique<SCENE>();
    // Done before the file is read, so the renderer has two empty scenes even when loading fails.
    // It holds plain pointers, which RemoveDemoScene clears before it destroys the scenes.
    if (RENDERER* renderer = RENDERER::GetInstance()) {
        renderer->m_FirstScene = m_FirstScene.get();
        renderer->m_SecondScene = m_SecondScene.get();
    }
    std::unique_ptr<pugi::xml_document> doc(LoadXmlWithTemplates("demo/scene.xml", true));
    pugi::xml_node root = doc ? doc->child("DemoScene") : pugi::xml_node();
    if (!root) {
        Log("Quagmor| Cant load demo scene");
        return false;
    }
    const pm::Vec3 eye = XmlReadVec3(root, "CameraEye", pm::Vec3(14, 7, -14), false);
    const pm::Vec3 target = XmlReadVec3(root, "CameraTarget", pm::Vec3(0, 1, 0), false);
    m_Camera.LookAt(eye, target, pm::Vec3(0, 1, 0));

    SCENE* scene = m_FirstScene.get();
    m_DemoAmbient = std::make_unique<AMBIENT_LIGHT>();
    ReadAmbientLight(root.child("Ambient"), m_DemoAmbient.get());
    scene->m_AmbientLight = m_DemoAmbient.get();
    m_DemoSun = std::make_unique<DIRECTIONAL_LIGHT>();
    pugi::xml_node sun = root.child("Sun");
    m_DemoSun->cColor = ColorRGB(sun, "Color", pm::Vec3(1, 1, 1));
    // The file may give a direction of any length: (0, -2, 0) becomes (0, -1, 0). The shadow map
    // below is built from this vector, so the sun has to be read first.
    m_DemoSun->vDir = pm::Vec3Normalize(XmlReadVec3(sun, "Direction", pm::Vec3(0, -1, 0), false));
    scene->m_DirectionalLight = m_DemoSun.get();
    pugi::xml_node fog = root.child("Fog");
    const pm::Vec2 fogParams = XmlReadVec2(fog, "Params", pm::Vec2(0, 0));
    scene->m_FogParams[0] = fogParams.x;
    scene->m_FogParams[1] = fogParams.y;
    scene->m_FogDistance = XmlReadFloat(fog, "Distance", 1000.0f, false);
    scene->m_FogColor = ColorRGB(fog, "Color", pm::Vec3(0.7f, 0.7f, 0.7f));

    if (RESOURCES* resources = RESOURCES::GetInstance())
        scene->m_ReflectionTexture = resources->GetTexture("env/refl__d_cube.tga", TEXTURE_KIND_CUBE);

    m_DemoShadowMap = std::make_unique<SHADOWMAP>(m_DemoSun->vDir, 1.0f, 32.0f, 8.0f, 8.0f);
    scene->m_ShadowMap = m_DemoShadowMap.get();

    pugi::xml_node sky = root.child("Sky");
    // A new SKY is not stored here; FollowCameraWithDemoScene finds it through GetInstance, and
    // RemoveDemoScene destroys it through DestroyInstance.
    SKY* dome = SKY::GetInstance() ? SKY::GetInstance() : new SKY;
    dome->m_SkyColor = ColorRGB(sky, "SkyColor", pm::Vec3(0.3f, 0.5f, 0.8f));
    dome->m_HorizonColor = ColorRGB(sky, "HorizonColor", pm::Vec3(0.75f, 0.8f, 0.85f));
    dome->m_Radius = XmlReadFloat(sky, "Radius", 256.0f, false);
    dome->m_Center = eye;

    for (pugi::xml_node child = root.child("Model"); child; child = child.next_sibling("Model")) {
        auto* model = dynamic_cast<MODEL*>(MODEL_ATTACHMENT_FACTORY::CreateAttachment(child));
        if (!model) continue;
        model->AddToScene(scene);
        // Elements that gave no model leave no gap in the list, so the index PlaceDemoSound reads
        // counts placed models, not Model elements.
        m_DemoModels.push_back(model);
    }
    Log("Info,Quagmor| Demo scene placed (%d models)", int(m_DemoModels.size()));
    // The demo level, looked at from its own fixed camera.
    if (pugi::xml_node level = root.child("Level")) {
        m_DemoTerrain.reset(TERRAIN::Open(nullptr, XmlReadString(level, "Name", "", false), scene));
        // Also run when the level did not open, in which case no terrain is active and the camera
        // keeps the view set above.
        TERRAIN::SetActive(m_DemoTerrain.get());
        if (m_DemoTerrain) {
            const pm::Vec3 levelEye = XmlReadVec3(level, "CameraEye", eye, false);
            m_Camera.LookAt(levelEye, XmlReadVec3(level, "CameraTarget", target, false), pm::Vec3(0, 1, 0));
        }
    }
    // Comes after the models, since the sound's emitter is attached to a frame of one of them.
    if (pugi::xml_node sound = root.child("Sound")) PlaceDemoSound(sound);
    if (pugi::xml_node smoke = root.child("Particles")) PlaceDemoSmoke(smoke);
    if (pugi::xml_node truck = root.child("Truck")) PlaceDemoTruck(truck);
    return true;
}

// A null emitter stands for no smoke: FeedDemoSmoke tests it, so the early returns here need no
// other mark.
void QUAGMOR::PlaceDemoSmoke(const pugi::xml_node& node) {
    PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance();
    const char* className = XmlReadString(node, "Class", nullptr, true);
    if (!particles || !className) return;
    m_DemoSmoke.emitter = particles->CreateParticles(className, 0);
    if (!m_DemoSmoke.emitter) {
        Log("Quagmor| Cant create demo particles %s", className);
        return;
    }
    m_DemoSmoke.position = XmlReadVec3(node, "Position", pm::Vec3(0, 0, 0), false);
    m_DemoSmoke.velocity = XmlReadVec3(node, "Velocity", pm::Vec3(0, 1, 0), false);
    m_DemoSmoke.spread = XmlReadFloat(node, "Spread", 0.0f, false);
    m_DemoSmoke.rate = XmlReadFloat(node, "Rate", 10.0f, false);
    m_DemoSmoke.due = 0.0f;
}

void QUAGMOR::FeedDemoSmoke(float elapsed) {
    PARTICLE_SYSTEM* particles = PARTICLE_SYSTEM::GetInstance();
    if (!m_DemoSmoke.emitter || !particles) return;
    PARTICLE_RANDOM& random = particles->GetRandom();
    // The fraction left in due is carried to the next call, which keeps the average rate the same
    // at any frame rate. At a rate of 10, a frame of 0.25 s adds 2.5: two particles are made and
    // 0.5 remains.
    for (m_DemoSmoke.due += m_DemoSmoke.rate * elapsed; m_DemoSmoke.due >= 1.0f; m_DemoSmoke.due -= 1.0f) {
        const float s = m_DemoSmoke.spread;
        const pm::Vec3 jitter(random.NextUnit() * s, random.NextUnit() * s, random.NextUnit() * s);
        m_DemoSmoke.emitter->AddParticle(m_DemoSmoke.position, m_DemoSmoke.velocity + jitter, 1.0f, 1.0f, 1.0f);
    }
}

// Puts a fixed ground body under the truck first, then creates the truck. Without a physics world
// or a class name neither is made.
void QUAGMOR::PlaceDemoTruck(const pugi::xml_node& node) {
    HAVOK* havok = HAVOK::GetInstance();
    pk::World* world = havok ? havok->GetWorld() : nullptr;
    const char* name = XmlReadString(node, "Class", nullptr, true);
    if (!world || !name) return;
    pk::RigidBodyInfo info;
    info.shape = pk::CreateBoxShape({300, 0.25f, 300}, 0.0f);
    info.motion = pk::MotionType::Fixed;
    // With 0.25 as the box's half height, a centre at y = -0.25 puts its top face at y = 0.
    info.transform.translation = {0, -0.25f, 0};
    info.collisionFilterInfo = LAYER_TERRAIN;
    info.friction = 1;
    m_DemoGround = new pk::RigidBody(info);
    // The body keeps the shape, so the creating reference goes. The one on the ground body itself
    // is kept in m_DemoGround until RemoveDemoTruck.
    info.shape->RemoveReference();
    world->AddEntity(m_DemoGround);
    TRUCK_SETUP setup;
    setup.m_TemplateName = name;
    m_DemoTruck = CreateTruck(m_LuaVM.get(), setup);
    // The ground stays in the world when no truck could be made; RemoveDemoTruck checks the two
    // separately and still removes it.
    if (!m_DemoTruck) return;
    // The identity is the default for a missing matrix and leaves the truck at the origin.
    pm::Matrix at = pm::MatrixIdentity();
    XmlReadMatrix(node, at, at, false);
    // Moved before it is added, so the truck enters the world at its place.
    m_DemoTruck->MoveTo(at);
    m_DemoTruck->AddToWorld(world);
    if (m_FirstScene) m_DemoTruck->m_Chassis->AddToScene(m_FirstScene.get());
    if (RENDERER* renderer = RENDERER::GetInstance()) renderer->m_ActiveTruck = m_DemoTruck;
    Log("Info,Quagmor| Demo truck %s placed", name);
}

// Has to run while m_FirstScene still exists, because the chassis is taken out of that scene. The
// renderer's plain pointer is cleared before the truck is released.
void QUAGMOR::RemoveDemoTruck() {
    if (RENDERER* renderer = RENDERER::GetInstance()) renderer->m_ActiveTruck = nullptr;
    if (m_DemoTruck) {
        if (m_FirstScene) m_DemoTruck->m_Chassis->RemoveFromScene(m_FirstScene.get());
        m_DemoTruck->Release();
        m_DemoTruck = nullptr;
    }
    if (m_DemoGround) {
        // The ground has a world only if it was added to one. The world's hold on it ends here,
        // and the reference from its creation ends on the next line.
        if (pk::World* world = m_DemoGround->GetWorld()) world->RemoveEntity(m_DemoGround);
        m_DemoGround->RemoveReference();
        m_DemoGround = nullptr;
    }
}

// A sound of a sound set looping from an emitter on the root frame of one of the models.
void QUAGMOR::PlaceDemoSound(const pugi::xml_node& node) {
    SOUND_SYSTEM* system = SOUND_SYSTEM::GetInstance();
    if (!system) return;
    const char* setName = XmlReadString(node, "SoundSet", nullptr, true);
    const char* soundName = XmlReadString(node, "Name", nullptr, true);
    const int index = XmlReadInt(node, "Model", 0, false);
    if (!setName || !soundName) return;
    // The index comes from the file, so it is checked at both ends; with no models placed, even
    // the default 0 is refused.
    if (index < 0 || size_t(index) >= m_DemoModels.size()) {
        Log("Quagmor| Cant place demo sound %s : no model %d", soundName, index);
        return;
    }
    MODEL_FRAME* frame = m_DemoModels[size_t(index)]->GetRootFrame();
    if (!frame) return;
    // Stored in the member at once, so RemoveDemoSound cleans up the emitter even if the sound set
    // or the sound is not found below.
    m_DemoEmitter = new SOUND_EMITTER(XmlReadFloat(node, "Range", 5.0f, false));
    const pm::Vec3 offset = XmlReadVec3(node, "Offset", pm::Vec3(0, 0, 0), false);
    m_DemoEmitter->AttachToFrame(pm::MatrixTranslation(offset.x, offset.y, offset.z), frame);
    m_DemoSoundset = system->CreateSoundset(setName, m_DemoEmitter);
    SOUND* sound = m_DemoSoundset ? m_DemoSoundset->FindSound(soundName, !system->IsReady()) : nullptr;
    if (!sound) return;  // without a device the system has said so once already
    sound->Play(true, false);
    Log("Info,Quagmor| Demo sound %s of soundset %s looping on model %d", soundName, setName, index);
}

// The sound set was created on the emitter and so goes first. The emitter is detached before its
// release, and all this must happen before the models are deleted, as it hangs on one of their
// frames.
void QUAGMOR::RemoveDemoSound() {
    delete m_DemoSoundset;
    m_DemoSoundset = nullptr;
    if (m_DemoEmitter) {
        m_DemoEmitter->Detach();
        m_DemoEmitter->Release();
        m_DemoEmitter = nullptr;
    }
}

// Takes things down before what they point to: the sound before the models, the renderer's
// pointers before the scenes, models and terrain before the first scene, and the scenes before
// their lights and shadow map. PlaceDemoScene calls it first, so it also has to work with nothing
// placed.
void QUAGMOR::RemoveDemoScene() {
    RemoveDemoSound();
    delete m_DemoSmoke.emitter;
    // Deleting leaves the old pointer behind; the fresh value nulls it, which stops FeedDemoSmoke,
    // and clears the carried fraction.
    m_DemoSmoke = DEMO_SMOKE{};
    RemoveDemoTruck();
    if (RENDERER* renderer = RENDERER::GetInstance()) {
        renderer->m_FirstScene = nullptr;
        renderer->m_SecondScene = nullptr;
    }
    for (MODEL* model : m_DemoModels) {
        if (m_FirstScene) model->RemoveFromScene(m_FirstScene.get());
        delete model;
    }
    m_DemoModels.clear();
    // No terrain may be active once the object behind it is destroyed on the next line.
    TERRAIN::SetActive(nullptr);
    m_DemoTerrain.reset();
    SKY::DestroyInstance();
    m_FirstScene.reset();
    m_SecondScene.reset();
    m_DemoShadowMap.reset();
    m_DemoAmbient.reset();
    m_DemoSun.reset();
}

void QUAGMOR::ProcessFirstScene(float elapsed) {
    if (m_FirstScene) m_FirstScene->Process(elapsed);
    if (m_DemoTerrain) {
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};  // no trucks yet: nothing interactive
        m_DemoTerrain->Process(elapsed, m_Camera, none, noneMax);
    }
    // The game logic's pass over the trucks, until the game logic exists.
    for (TRUCK* truck : TRUCK::GetTrucks()) truck->ProcessTruck(elapsed);
}

void QUAGMOR::ProcessSecondScene(float elapsed) {
    if (m_SecondScene) m_SecondScene->Process(elapsed);
    // Runs even without a second scene, since the smoke depends only on its own emitter and the
    // particle system.
    FeedDemoSmoke(elapsed);
}

// Expects the camera to be in its final place for the frame: the sky's centre and the shadowed
// area are both taken from it.
void QUAGMOR::FollowCameraWithDemoScene() {
    if (SKY* sky = SKY::GetInstance()) sky->m_Center = m_Camera.GetEye();
    // The shadow-map pass follows the player's setting, as the game logic will for its levels.
    if (m_FirstScene && m_DemoShadowMap) m_FirstScene->m_ShadowMap = g_ShadowMapsEnabled ? m_DemoShadowMap.get() : nullptr;
    if (m_DemoShadowMap) {
        const pm::Vec3 eye = m_Camera.GetEye();
        // The third column of the view matrix is the camera's forward axis in world space.
        const pm::Vec3 view{m_Camera.m_View._13, m_Camera.m_View._23, m_Camera.m_View._33};
        // The square the camera looks at, where the ground meets its view.
        const float t = view.y < -0.01f ? -eye.y / view.y : 10.0f;
        // For a downward view t reaches the plane y = 0: from a height of 7 with view.y = -0.5 it
        // is 14. A level or rising view never meets the ground ahead, so a point 10 units along it
        // is taken, which also avoids dividing by nearly zero.
        const pm::Vec3 c = eye + view * t;
        // The box is 28 units wide around that point and runs from y = -1 to 6, whatever height
        // the point has.
        m_DemoShadowMap->FitToAABB(AABB({c.x - kShadowArea, -1.0f, c.z - kShadowArea}, {c.x + kShadowArea, 6.0f, c.z + kShadowArea}));
    }
}

}  // namespace gravik
