// What the terrain's drawing is measured against: a minimal lit heightfield
// of a given triangle count over a square of the world (one vertex buffer,
// one draw), drawn with a game camera's matrices on the same device, in one
// of two looks:
//   plain: a normal and one light per vertex, no texture, straight into the
//          current target;
//   as the frame: as the game's frame draws and presents its ground, one
//          mipmapped texture, N.L and fog per fragment, into an off-screen
//          target of the back buffer's size, copied to the back buffer.
#pragma once

#include <cstdint>

#include "platform/math/math.h"

namespace pg {
class Device;
class Texture;
class Effect;
class IndexBuffer;
class VertexBuffer;
class VertexDeclaration;
}  // namespace pg

namespace qmbench {

enum class FloorLook { Plain, AsTheFrame };

class HeightfieldFloor {
public:
    HeightfieldFloor() = default;
    HeightfieldFloor(const HeightfieldFloor&) = delete;
    HeightfieldFloor& operator=(const HeightfieldFloor&) = delete;
    ~HeightfieldFloor();

    // At least `triangles` triangles over the square centre +- halfSize at about height y.
    bool Create(pg::Device* dev, uint32_t triangles, float centreX, float centreZ, float halfSize, float y,
                FloorLook look = FloorLook::Plain);
    // Clears colour and depth of the current targets and draws the field;
    // as the frame, into its own target first, then onto the current one.
    void Draw(const pm::Matrix& viewProj);
    uint32_t Triangles() const { return m_Triangles; }

private:
    pg::Device* m_Dev = nullptr;
    pg::Effect* m_Effect = nullptr;
    pg::VertexBuffer* m_Vertices = nullptr;
    pg::IndexBuffer* m_Indices = nullptr;
    pg::VertexDeclaration* m_Decl = nullptr;
    pg::Texture* m_Ground = nullptr;  // as the frame: the ground's picture
    pg::Texture* m_Target = nullptr;  // as the frame: the off-screen target
    uint32_t m_VertexCount = 0, m_Triangles = 0;
};

}  // namespace qmbench
