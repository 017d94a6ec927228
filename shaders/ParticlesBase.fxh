// What every particle effect shares: the emitter's clock, the scene depth for
// soft particles, the 40-byte particle record as the instance stream brings
// it, and the curves evaluated over a particle's normalised age.
#ifndef PARTICLES_BASE_FXH
#define PARTICLES_BASE_FXH

#include "Common.fxh"

uniform float g_fTime;       // the emitter's clock (s)
uniform sampler2D g_txZ;     // distance along the view axis (negative where marked: abs)
sampler_state g_txZ { AddressU = Clamp; AddressV = Clamp; MinFilter = Point; MagFilter = Point; MipFilter = None; };

// Three values over the age 0..1, the middle one at the median. A constant
// (k, k, k, 0) gives k everywhere.
float EvalFunctionCurve(vec3 v, float median, float t) {
    if (t < median) return mix(v.x, v.y, t / median);
    return median < 1.0 ? mix(v.y, v.z, (t - median) / (1.0 - median)) : v.y;
}

// Four keys; linear between keys 0-1 below key 1, 1-2 below key 2, else 2-3.
vec4 EvalColorCurve(vec4 c[4], vec4 times, float t) {
    int a = t < times.y ? 0 : (t < times.z ? 1 : 2);
    float ta = times[a], tb = times[a + 1];
    float f = abs(tb - ta) > 0.0001 ? clamp((t - ta) / (tb - ta), 0.0, 1.0) : 0.0;
    return mix(c[a], c[a + 1], f);
}

#ifdef VERTEX_SHADER

// Packed colour elements arrive as (byte 2, byte 1, byte 0, byte 3) / 255.
layout(location = ATTR_TEXCOORD0) in vec4 inCorner;          // x: right, y: up, (z, w): texture u, v
layout(location = ATTR_TEXCOORD1) in vec4 inPosTime;         // spawn position, spawn time
layout(location = ATTR_TEXCOORD2) in vec2 inSpeedClip;       // start speed, clip-plane distance
layout(location = ATTR_COLOR0) in vec4 inFrameScaleExtra;    // b frame offset, g scale, r and a the extras
layout(location = ATTR_COLOR1) in vec4 inDirLife;            // bgr direction, a life-time factor
layout(location = ATTR_TEXCOORD3) in vec4 inWindRot;         // bgr wind, a start rotation
layout(location = ATTR_TEXCOORD4) in vec4 inClipRotSpeed;    // bgr clip-plane normal, a rotation speed

const float PARTICLE_PI = 3.14159265;

vec3 DecodeUnitBytes(vec3 c) { return (c * 255.0 - 128.0) / 255.0 * 2.0; }

struct PARTICLE {
    vec3 position;   // spawn position
    float age;       // seconds since spawn
    vec3 velocity;   // start velocity
    float life;      // seconds
    vec3 wind;
    float scale;
    float rotation;
    float rotationSpeed;   // signed: the start rotation's sign sets the spin
    float frameOffset;
    vec2 extra;
    vec3 clipNormal;
    float clipDistance;
};

PARTICLE ReadParticle(vec2 lifeTime) {
    PARTICLE p;
    p.position = inPosTime.xyz;
    p.age = g_fTime - inPosTime.w;
    p.velocity = DecodeUnitBytes(inDirLife.bgr) * inSpeedClip.x;
    p.life = lifeTime.x + lifeTime.y * inDirLife.a;
    p.wind = (inWindRot.bgr * 2.0 - 1.0) * 4.0;
    p.scale = inFrameScaleExtra.g * 8.0;
    p.rotation = (inWindRot.a - 0.5) * 4.0 * PARTICLE_PI;
    p.rotationSpeed = inClipRotSpeed.a * 8.0 * PARTICLE_PI * (p.rotation < 0.0 ? -1.0 : 1.0);
    p.frameOffset = floor(inFrameScaleExtra.b * 255.0 + 0.5);
    p.extra = inFrameScaleExtra.ra * 8.0;
    p.clipNormal = DecodeUnitBytes(inClipRotSpeed.bgr);
    p.clipDistance = inSpeedClip.y;
    return p;
}

// Position and velocity after t seconds under gravity g, drawn towards the
// wind w by air resistance with time constant tau (1 / resistance). Without
// resistance (huge tau) the wind only drifts the particle along.
void Integrate(PARTICLE p, vec3 g, float tau, float t, out vec3 pos, out vec3 vel) {
    if (tau > 10000.0) {
        pos = p.position + (p.velocity + p.wind) * t + 0.5 * g * t * t;
        vel = p.velocity + p.wind + g * t;
        return;
    }
    vec3 terminal = p.wind + g * tau;
    float e = exp(-t / tau);
    pos = p.position + terminal * t + (p.velocity - terminal) * tau * (1.0 - e);
    vel = terminal + (p.velocity - terminal) * e;
}

#endif  // VERTEX_SHADER

#endif  // PARTICLES_BASE_FXH
