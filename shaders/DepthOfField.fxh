// The day's depth of field, folded into the anti-aliasing pass, or done by
// a copy in its place when it is off: a pass of its own would cost a CPU
// rasteriser as much as the whole anti-aliasing.
#ifndef DEPTH_OF_FIELD_FXH
#define DEPTH_OF_FIELD_FXH

#include "SSAOApply.fxh"   // g_txZ: the view distances the opaque pass left

// Focus (m), 1 / (far range - focus), 1 / (focus - near range), and 1 when
// the pass blurs at all (0: g_txZ may be unbound).
uniform vec4 g_vDofParams;

#ifndef VERTEX_SHADER

// Widest blur, in texels of the image: the taps reach about twice as far.
const float kDofRadius = 1.75;

// How blurred the pixel is, 0 sharp to 1: beyond the focus towards the far
// range, and nearer than it towards the near range, except what the opaque
// pass marked (negative distance: the cabin's panels, plants, mud), which
// stays sharp near the eye.
float DofBlur(vec2 uv) {
    float z = textureLod(g_txZ, uv, 0.0).r;
    float d = abs(z);
    float far = clamp((d - g_vDofParams.x) * g_vDofParams.y, 0.0, 1.0);
    float near = z > 0.0 ? clamp((g_vDofParams.x - d) * g_vDofParams.z, 0.0, 1.0) : 0.0;
    return max(far, near);
}

// color blurred round the pixel at uv by the depth of field: four taps of
// the filtered image on a turned square, so sixteen texels. Uniformly off
// without a depth of field.
vec3 DepthOfField(sampler2D filtered, vec3 color, vec2 uv) {
    if (g_vDofParams.w <= 0.0) return color;
    float blur = DofBlur(uv);
    if (blur <= 0.0) return color;
    vec2 r = (blur * kDofRadius) / vec2(textureSize(filtered, 0));
    vec3 sum = textureLod(filtered, uv + r * vec2(-1.0, -0.5), 0.0).rgb +
               textureLod(filtered, uv + r * vec2(0.5, -1.0), 0.0).rgb +
               textureLod(filtered, uv + r * vec2(1.0, 0.5), 0.0).rgb +
               textureLod(filtered, uv + r * vec2(-0.5, 1.0), 0.0).rgb;
    return mix(color, sum * 0.25, blur);
}

#endif
#endif
