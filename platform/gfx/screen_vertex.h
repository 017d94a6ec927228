// The vertex stage of effects that draw pre-transformed vertices (pixels x, y,
// depth z, rhw; colour; one texture coordinate set): VS hands vColor and vTex
// to the fragment stage, which declares them as inputs when it reads them.
// Effects put it in front of their own text and name VS in their passes.
#pragma once

namespace pg {

inline constexpr const char kScreenVertexStage[] = R"(
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
layout(location = ATTR_COLOR0) in vec4 inColor;
layout(location = ATTR_TEXCOORD0) in vec2 inTex;
out vec4 vColor;
out vec2 vTex;
void VS() {
    gl_Position = pg_FromScreen(inPos);
    vColor = inColor;
    vTex = inTex;
}
#endif
)";

}  // namespace pg
