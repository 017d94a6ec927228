// A truck's wheel: the standard model lighting over a tyre that gives where
// it touches the ground and gathers mud.
//
// Wheel space has the axle along z. The soft-tyre word of each vertex
// (TEXCOORD3, arriving as r g b a): a the angle about the axle (-pi..pi),
// r g the radial direction weighted by how far into the rubber the vertex
// lies (0 on the rim, 1 from 10 cm into the rubber), b the depth inside the
// rubber (1 halfway through it, 0 at its edges, negative on the -z side).
//
// g_wheelParams: half width, radius, 1 for a left wheel and -1 for a right one, mud 0..1.
// g_softParams: -, where the contact lies along the axle, the contact's angle / pi, squash (metres).
//
// Material defines: those of Quagmor/Default.fx, and USE_SOFT_WHEEL.
#include "Common.fxh"

uniform vec4 g_wheelParams;
uniform vec4 g_softParams;
uniform sampler2D g_txMudOverlay;
sampler_state g_txMudOverlay { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txMudOverlayNormal;
sampler_state g_txMudOverlayNormal { AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };

#define WHEEL_PI 3.14159265
// How often the mud pattern repeats over the tyre's own texture coordinates.
#define MUD_REPEAT 2.0

#ifdef VERTEX_SHADER

layout(location = ATTR_TEXCOORD3) in vec4 inSoftTyre;
out vec2 vMudTexCoord;
out vec3 vWheelAxle;   // world

void ModelVertex(inout vec3 position, inout vec3 normal) {
#ifdef USE_SOFT_WHEEL
    float squash = max(g_softParams.w, 0.0);
    float contactAngle = g_softParams.z * WHEEL_PI;
    vec2 toContact = vec2(cos(contactAngle), sin(contactAngle));
    vec2 radial = inSoftTyre.rg * 2.0 - 1.0;
    float rubber = min(length(radial), 1.0);
    // The tread flattens onto the ground: no rubber reaches past the plane
    // the squash leaves between the wheel centre and the contact.
    float beyond = max(dot(position.xy, toContact) - (g_wheelParams.y - squash), 0.0);
    position.xy -= toContact * beyond * rubber;
    // What the tread gives bulges out of the side walls next to the contact,
    // more on the side the load leans to.
    float angle = (inSoftTyre.a * 2.0 - 1.0) * WHEEL_PI;
    float near = max(dot(vec2(cos(angle), sin(angle)), toContact), 0.0);
    near *= near;
    near *= near;
    float depth = inSoftTyre.b * 2.0 - 1.0;
    float lean = clamp(1.0 + sign(depth) * g_softParams.y / max(g_wheelParams.x, 0.01), 0.0, 2.0);
    position.z += depth * squash * 0.5 * near * lean;
#endif
    vMudTexCoord = inTexCoord * MUD_REPEAT * vec2(g_wheelParams.z, 1.0);
    vWheelAxle = mat3(VertexWorldMatrix()) * vec3(0.0, 0.0, 1.0);
}

#else  // FRAGMENT_SHADER

in vec2 vMudTexCoord;
in vec3 vWheelAxle;

// Mud covers the tyre where its overlay is opaque, as far as the wheel is muddy.
void ModelSurface(inout vec4 albedo, inout vec3 n) {
    vec4 mud = texture(g_txMudOverlay, vMudTexCoord);
    float cover = clamp(g_wheelParams.w * mud.a, 0.0, 1.0);
    albedo.rgb = mix(albedo.rgb, mud.rgb, cover);
    vec3 axle = vWheelAxle - n * dot(n, vWheelAxle);
    if (dot(axle, axle) > 1e-8 && cover > 0.0) {
        axle = normalize(axle);
        vec3 along = cross(axle, n);
        vec3 m = texture(g_txMudOverlayNormal, vMudTexCoord).xyz * 2.0 - 1.0;
        n = normalize(mix(n, normalize(along * m.x + axle * m.y + n * m.z), cover));
    }
}

#endif

#define MODEL_VERTEX_HOOK
#define MODEL_SURFACE_HOOK
#include "Quagmor/Default.fx"
