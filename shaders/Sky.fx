// The sky dome: sky colour overhead fading to the horizon colour, a glow
// around the sun, fog towards the horizon. Drawn after the opaque scene at
// the far plane, so it fills only what the scene left empty. What is the
// same over the whole dome (the sun's direction, the fog's thickness) is
// worked out at the vertices, not again at every pixel.
#include "Common.fxh"

uniform vec3 g_vSkyColor;
uniform vec3 g_vHorizonColor;

#ifdef VERTEX_SHADER

out vec3 vViewRay;   // from the eye, not normalised
flat out vec3 vToSun;
#ifdef FOG
flat out float vFogThickness;
#endif

void VS_Color() {
    vec4 wp = g_mWorld * vec4(inPosition, 1.0);
    vViewRay = wp.xyz - g_vEyePos;
    gl_Position = g_mViewProj * wp;
    gl_Position.z = gl_Position.w;   // on the far plane, behind everything drawn
    vToSun = -normalize(g_dirLight.vDir);
#ifdef FOG
    vFogThickness = 1.0 - exp(-max(g_vFogParams.x, 0.0) * 400.0);
#endif
}

#else

in vec3 vViewRay;
flat in vec3 vToSun;
#ifdef FOG
flat in float vFogThickness;
#endif

void PS_Color() {
    vec3 dir = normalize(vViewRay);
    float h = dir.y;
    vec3 color = h >= 0.0 ? mix(g_vHorizonColor, g_vSkyColor, sqrt(h)) : g_vHorizonColor * (1.0 + 0.5 * h);
    float sun = max(dot(dir, vToSun), 0.0);
    // Powers 256 and 12 by squaring: pow costs a CPU rasteriser a log and an exp.
    float s4 = sun * sun;
    s4 *= s4;
    float s8 = s4 * s4, s256 = s8 * s8;  // 16
    s256 *= s256;                        // 32
    s256 *= s256;                        // 64
    s256 *= s256;                        // 128
    s256 *= s256;                        // 256
    color += g_dirLight.cColor * (s256 * 2.0 + s8 * s4 * 0.15);
#ifdef FOG
    // The horizon sinks into the fog as it thickens.
    float amount = vFogThickness * (1.0 - clamp(h * 4.0, 0.0, 1.0));
    color = mix(color, FogColor(dir), clamp(amount, 0.0, 1.0));
#endif
    COLOR0 = vec4(color, 1.0);
}

#endif

technique Color
{
    pass P0
    {
        VertexShader = VS_Color;
        PixelShader = PS_Color;
        ZEnable = true;
        ZWriteEnable = false;
        ZFunc = LessEqual;
        CullMode = None;
    }
}
