// Particles: one camera-facing quad per particle, moved by the vertex shader
// from the particle's state at spawn and the emitter's clock. Lit by the sky
// and the sun (with its shadow at the highest quality), fogged, and faded
// softly into the scene where it meets the depth behind it.
//
// Material defines: SOFT, USE_SHADOWMAP, FRAME_SEQUENCE, DOAKILL,
// ALIGN_TO_VELOCITY, TRACK_VELOCITY, ALPHACLIP_SPLINE, ROLLING_MASK, CLIP_PLANE.
#include "ParticlesBase.fxh"

uniform sampler2D g_txSprites;
sampler_state g_txSprites { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; SRGBTexture = true; };
uniform sampler2D g_txMask;
sampler_state g_txMask { AddressU = Clamp; AddressV = Clamp; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };

uniform float g_fSoftDepthInv;
uniform vec3 g_vGravity;
uniform vec2 g_vLifeTime;          // shortest life, spread of lives
uniform float g_fAspectRatio;      // width / height
uniform float g_fZOffset;          // towards the camera
uniform vec2 g_vBillboardOffset;   // of the quad's centre, in half sizes
uniform float g_fAirResistanceInv;
uniform vec3 g_sizeVal;
uniform float g_sizeKp;
uniform vec4 g_colorVal[4];
uniform vec4 g_colorKp;
uniform vec3 g_alphaClipVal;
uniform float g_alphaClipKp;
uniform vec2 g_numFrames;
uniform float g_fAnimSpeed;
uniform vec3 g_rollingStartEnd;    // start, end, curviness
uniform float g_fRollingCurvature;

#ifdef VERTEX_SHADER

out vec2 vTexCoord;
out vec4 vColor;         // curve colour times light, fog-blended
out float vViewDepth;    // along the view axis, for the soft fade
out float vClip;         // signed distance to the emitter's clip plane
out float vAlphaClip;
out float vRoll;

void VS_Particle() {
    PARTICLE p = ReadParticle(g_vLifeTime);
    float t = p.life > 0.0 ? p.age / p.life : 2.0;
    if (t < 0.0 || t > 1.0) {
        // Not born yet or gone: a quad of no size outside the view.
        gl_Position = vec4(0.0, 0.0, -2.0, 1.0);
        vTexCoord = vec2(0.0);
        vColor = vec4(0.0);
        vViewDepth = 0.0;
        vClip = -1.0;
        vAlphaClip = 1.0;
        vRoll = 0.0;
        return;
    }
    vec3 pos, vel;
    Integrate(p, g_vGravity, g_fAirResistanceInv, p.age, pos, vel);

    vec3 forward = normalize(g_vViewDir.xyz);
    vec3 right, up;
#ifdef ALIGN_TO_VELOCITY
#ifdef TRACK_VELOCITY
    vec3 along = vel;
#else
    vec3 along = p.velocity;
#endif
    // The quad stands along the motion as the camera sees it.
    along -= forward * dot(along, forward);
    up = dot(along, along) > 1e-8 ? normalize(along) : vec3(0.0, 1.0, 0.0);
    right = normalize(cross(up, forward));
    float angle = 0.0;
#else
    right = cross(vec3(0.0, 1.0, 0.0), forward);
    right = dot(right, right) > 1e-8 ? normalize(right) : vec3(1.0, 0.0, 0.0);
    up = cross(forward, right);
    float angle = p.rotation + p.rotationSpeed * p.age;
#endif
    float size = EvalFunctionCurve(g_sizeVal, g_sizeKp, t) * p.scale * 0.5;
    vec2 corner = vec2(inCorner.x * 2.0 - 1.0, inCorner.y * 2.0 - 1.0) + g_vBillboardOffset;
    corner *= vec2(size * g_fAspectRatio, size);
    float s = sin(angle), c = cos(angle);
    corner = vec2(corner.x * c - corner.y * s, corner.x * s + corner.y * c);

    vec3 toEye = g_vEyePos - pos;
    float eyeDist = length(toEye);
    vec3 centre = pos + (eyeDist > 0.0 ? toEye / eyeDist : vec3(0.0)) * g_fZOffset;
    vec3 world = centre + right * corner.x + up * corner.y;
    gl_Position = g_mViewProj * vec4(world, 1.0);
    vViewDepth = dot(world - g_vEyePos, forward);
    vClip = dot(p.clipNormal, pos) + p.clipDistance;

    vec2 uv = inCorner.zw;
#ifdef FRAME_SEQUENCE
    float frames = max(g_numFrames.x * g_numFrames.y, 1.0);
    float frame = mod(floor(p.frameOffset + p.age * g_fAnimSpeed), frames);
    uv = (uv + vec2(mod(frame, g_numFrames.x), floor(frame / g_numFrames.x))) / g_numFrames;
#endif
    vTexCoord = uv;

    vec4 color = EvalColorCurve(g_colorVal, g_colorKp, t);
#ifdef AMBIENTLIGHT
    // A puff scatters light from every side: the sky from above and half the sun.
    vec3 light = AmbientLight(vec3(0.0, 1.0, 0.0));
    float shadow = 1.0;
#if defined(USE_SHADOWMAP)
    shadow = ShadowFactor(pos);
#endif
    light += g_dirLight.cColor * 0.6 * shadow;
    color.rgb *= light;
#endif
    vec4 fog = Fog(-toEye / max(eyeDist, 1e-4), eyeDist);
    color.rgb = mix(color.rgb, fog.rgb, fog.a);
    vColor = color;
    vAlphaClip = 0.0;
#ifdef ALPHACLIP_SPLINE
    vAlphaClip = EvalFunctionCurve(g_alphaClipVal, g_alphaClipKp, t);
#endif
    // The mask's threshold rolls from start to end over the life.
    vRoll = mix(g_rollingStartEnd.x, g_rollingStartEnd.y, pow(t, exp(g_fRollingCurvature)));
}

#else  // FRAGMENT_SHADER

in vec2 vTexCoord;
in vec4 vColor;
in float vViewDepth;
in float vClip;
in float vAlphaClip;
in float vRoll;

vec4 ParticleColor() {
#ifdef CLIP_PLANE
    if (vClip < 0.0) discard;
#endif
    vec4 color = texture(g_txSprites, vTexCoord) * vColor;
#ifdef ALPHACLIP_SPLINE
    color.a = clamp((color.a - vAlphaClip) / max(1.0 - vAlphaClip, 1e-3), 0.0, 1.0);
#endif
#ifdef ROLLING_MASK
    float mask = texture(g_txMask, vTexCoord).r;
    color.a *= clamp((mask - vRoll) * 8.0 + 0.5, 0.0, 1.0);
#endif
#ifdef DOAKILL
    if (color.a < 0.5) discard;
#endif
#ifdef SOFT
    float scene = abs(texelFetch(g_txZ, ivec2(gl_FragCoord.xy), 0).r);
    color.a *= clamp((scene - vViewDepth) * g_fSoftDepthInv, 0.0, 1.0);
#endif
    return color;
}

void PS_Particle() { COLOR0 = ParticleColor(); }

void PS_ZFill() {
    ParticleColor();
    COLOR0 = vec4(gl_FragCoord.z);
}

#endif

technique Color
{
    pass P0
    {
        VertexShader = VS_Particle;
        PixelShader = PS_Particle;
    }
}

technique ZFill
{
    pass P0
    {
        VertexShader = VS_Particle;
        PixelShader = PS_ZFill;
    }
}
