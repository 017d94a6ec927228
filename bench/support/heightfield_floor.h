// What the terrain's drawing is measured against: a minimal lit heightfield
// (one vertex buffer, one draw, a normal and one light per vertex, no
// textures) of a given triangle count over a square of the world, drawn
// with a game camera's matrices on the same device.
#pragma once

#include <cstdint>

#include "platform/math/math.h"

namespace pg {
class Device;
class Effect;
class IndexBuffer;
class VertexBuffer;
class VertexDeclaration;
}  // namespace pg

namespace qmbench {

class HeightfieldFloor {
public:
    HeightfieldFloor() = default;
    HeightfieldFloor(const HeightfieldFloor&) = delete;
    HeightfieldFloor& operator=(const HeightfieldFloor&) = delete;
    ~HeightfieldFloor();

    // At least `triangles` triangles over the square centre +- halfSize at about height y.
    bool Create(pg::Device* dev, uint32_t triangles, float centreX, float centreZ, float halfSize, float y);
    // Clears colour and depth of the current targets and draws the field.
    void Draw(const pm::Matrix& viewProj);
    uint32_t Triangles() const { return m_Triangles; }

private:
    pg::Device* m_Dev = nullptr;
    pg::Effect* m_Effect = nullptr;
    pg::VertexBuffer* m_Vertices = nullptr;
    pg::IndexBuffer* m_Indices = nullptr;
    pg::VertexDeclaration* m_Decl = nullptr;
    uint32_t m_VertexCount = 0, m_Triangles = 0;
};

}  // namespace qmbench
