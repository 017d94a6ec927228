// Shapes, the filter rule, transforms and the small shared pieces.
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/physics/bullet_impl.h"

namespace pk {

// --- reference counts -------------------------------------------------------
void Referenced::AddReference() const { std::atomic_ref<int>(m_Count).fetch_add(1); }
// fetch_sub returns the count before the subtraction, so just the caller that takes it from 1 to 0
// deletes. The object must therefore come from new, and a caller may not touch it after giving up
// its own reference.
void Referenced::RemoveReference() const {
    if (std::atomic_ref<int>(m_Count).fetch_sub(1) == 1) delete this;
}
// A snapshot: another thread may change the count before the caller looks at the result.
int Referenced::GetReferenceCount() const { return std::atomic_ref<int>(m_Count).load(); }

// --- errors -------------------------------------------------------------------
static ErrorReport g_ErrorReport = nullptr;
// Passing null brings back the output to stderr.
void SetErrorReport(ErrorReport f) { g_ErrorReport = f; }
// Formats into a fixed buffer on the stack. vsnprintf cuts longer messages to 511 characters and
// still ends them with a zero. A handler that wants to keep the text must copy it, since the
// buffer dies with this call.
void ReportError(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (g_ErrorReport)
        g_ErrorReport(text);
    else
        std::fprintf(stderr, "%s\n", text);
}

// --- transforms ---------------------------------------------------------------
Transform Transform::FromMatrix(const pm::Matrix& m) {
    // Bullet's constructor takes its nine numbers row by row, while this matrix keeps the image of
    // each axis in a row. Listing _11, _21, _31 first transposes it into Bullet's column form.
    btMatrix3x3 basis(m._11, m._21, m._31, m._12, m._22, m._32, m._13, m._23, m._33);
    btQuaternion q;
    basis.getRotation(q);
    Transform t;
    // getRotation expects a pure rotation. Normalising takes off rounding drift; a scale in the
    // matrix has no place in a Transform and is not carried over.
    t.rotation = FromBt(q.normalized());
    t.translation = {m._41, m._42, m._43};
    return t;
}

pm::Matrix Transform::ToMatrix() const {
    // The reverse of FromMatrix: the basis is transposed back into rows, and the translation goes
    // into the fourth row.
    btMatrix3x3 b(ToBt(rotation));
    // Starting from the identity supplies the last column, 0 0 0 1, which nothing below writes.
    pm::Matrix m = pm::MatrixIdentity();
    // Row vectors: row i is the image of axis i, column i of the basis.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = b[c][r];
    m._41 = translation.x;
    m._42 = translation.y;
    m._43 = translation.z;
    return m;
}

pm::Vec3 Transform::TransformPoint(const pm::Vec3& p) const { return FromBt(ToBt(*this) * ToBt(p)); }
// For directions: the translation is left out, unlike in TransformPoint.
pm::Vec3 Transform::Rotate(const pm::Vec3& v) const { return FromBt(quatRotate(ToBt(rotation), ToBt(v))); }
Transform Transform::Inverse() const { return FromBt(ToBt(*this).inverse()); }
// Applies b first, then a: (a * b).TransformPoint(p) equals a.TransformPoint(b.TransformPoint(p)).
// With the row-vector matrices of ToMatrix the same product is written the other way round, b's
// matrix first.
Transform operator*(const Transform& a, const Transform& b) { return FromBt(ToBt(a) * ToBt(b)); }

// --- group filter ---------------------------------------------------------------
GroupFilter::GroupFilter() {
    // Each row holds one bit per layer, and at the start every layer meets every other, itself
    // included.
    for (uint32_t& row : m_Table) row = 0xffffffffu;
}

// Packs the layer into bits 0-4, the subsystem id into 5-9, the subsystem not to collide with into
// 10-14 and the system group into 16-31. Layer 3, group 2, subsystem 1, not colliding with 4 gives
// 0x20000 + 0x1000 + 0x20 + 3 = 0x21023. The masks keep an id above 31 from spilling into the next
// field.
uint32_t GroupFilter::CalcFilterInfo(int layer, int systemGroup, int subsystemId, int subsystemDontCollideWith) {
    return (uint32_t(systemGroup) << 16) | (uint32_t(subsystemDontCollideWith & 0x1f) << 10) |
           (uint32_t(subsystemId & 0x1f) << 5) | uint32_t(layer & 0x1f);
}

// Sets the bit in both rows. The table must stay symmetric because IsCollisionEnabled looks only
// in the row of its first argument.
void GroupFilter::EnableCollisionsBetween(int a, int b) {
    m_Table[a & 0x1f] |= 1u << (b & 0x1f);
    m_Table[b & 0x1f] |= 1u << (a & 0x1f);
}

void GroupFilter::DisableCollisionsBetween(int a, int b) {
    m_Table[a & 0x1f] &= ~(1u << (b & 0x1f));
    m_Table[b & 0x1f] &= ~(1u << (a & 0x1f));
}

// Lets each layer in bitsA meet each layer in bitsB. With bitsA 0x6 (layers 1 and 2) and bitsB 0x8
// (layer 3), rows 1 and 2 gain bit 3 and row 3 gains bits 1 and 2, so symmetry holds.
void GroupFilter::EnableCollisionsUsingBitfield(uint32_t bitsA, uint32_t bitsB) {
    for (int i = 0; i < 32; ++i) {
        if (bitsA & (1u << i)) m_Table[i] |= bitsB;
        if (bitsB & (1u << i)) m_Table[i] |= bitsA;
    }
}

// The same walk with the bits cleared. Pairs inside bitsA alone keep their setting unless the
// layers are in bitsB too.
void GroupFilter::DisableCollisionsUsingBitfield(uint32_t bitsA, uint32_t bitsB) {
    for (int i = 0; i < 32; ++i) {
        if (bitsA & (1u << i)) m_Table[i] &= ~bitsB;
        if (bitsB & (1u << i)) m_Table[i] &= ~bitsA;
    }
}

bool GroupFilter::IsCollisionEnabled(uint32_t a, uint32_t b) const {
    // Same non-zero system group: only the subsystem ids decide.
    if (((a ^ b) & 0xffff0000u) == 0 && (a & 0xffff0000u) != 0) {
        // Either side can refuse the other, so both directions are tested. The layer table is not
        // consulted here: two parts of one group collide even where their layers are disabled. Two
        // parts that both leave the id and the refused id at 0 refuse each other.
        if (GetSubsystemId(a) == GetSubsystemDontCollideWith(b)) return false;
        return GetSubsystemId(b) != GetSubsystemDontCollideWith(a);
    }
    // Reached for different groups, and also when both groups are 0, which stands for no group at
    // all.
    return (m_Table[a & 0x1f] & (1u << (b & 0x1f))) != 0;
}

// --- shapes -------------------------------------------------------------------
Shape::Impl::~Impl() {
    // Backwards, so that a compound, stored after the shapes it points to, goes before them. The
    // order in owned is thus part of its contract.
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) delete *it;
    // The mesh interface and the tree memory go after the engine shape that reads them.
    delete mesh;
    if (tree) btAlignedFree(tree);
    // Last, because our compound still pointed into the children's engine shapes until it was
    // deleted above.
    for (Shape* c : children) c->RemoveReference();
}

Shape::Shape(std::unique_ptr<Impl> impl) : m_Impl(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, which destroying a unique_ptr to it requires.
Shape::~Shape() = default;
MeshShape::~MeshShape() = default;

Shape* CreateShapeFromImpl(std::unique_ptr<Shape::Impl> impl) { return new Shape(std::move(impl)); }

ShapeType Shape::GetType() const { return m_Impl->type; }
float Shape::GetVolume() const { return m_Impl->volume; }

// Mass properties live on the engine shapes (their user pointers), owned by our shape.
static void SetMass(Shape::Impl& impl, btCollisionShape* s, const ShapeMass& m) {
    // Each ShapeMass has its own allocation, so the address given to the engine shape stays valid
    // when the vector grows.
    impl.masses.push_back(std::make_unique<ShapeMass>(m));
    s->setUserPointer(impl.masses.back().get());
}
// For shapes whose inertia is filled in afterwards, or compounds, whose centre and inertia are
// gathered from their children. ShapeMass inertia is stored per unit of mass and multiplied by the
// real mass in AddInertia.
static ShapeMass VolumeOnly(float volume) {
    ShapeMass m;
    m.volume = volume;
    return m;
}

// Relies on the user pointer holding a ShapeMass or null; nothing else may be stored there.
// Heightfields and meshes never get one and count as having no volume.
static const ShapeMass* MassOf(const btCollisionShape* s) { return static_cast<const ShapeMass*>(s->getUserPointer()); }
static float VolumeOf(const btCollisionShape* s) { return MassOf(s) ? MassOf(s)->volume : 0.0f; }

// Inertia about axes through com (in the frame of t's parent), volume-weighted
// over compound children: each part about its own centre, moved to com.
static void AddInertia(const btCollisionShape* s, const btTransform& t, float mass, btVector3& sum, const btVector3& com) {
    // A compound's own inertia is not read: its mass is split among the children and each is
    // visited with its transform chained onto t. com stays in the outermost frame throughout.
    if (s->isCompound()) {
        const auto* c = static_cast<const btCompoundShape*>(s);
        float total = 0;
        for (int i = 0; i < c->getNumChildShapes(); ++i) total += VolumeOf(c->getChildShape(i));
        for (int i = 0; i < c->getNumChildShapes(); ++i) {
            // Volumes 3 and 1 split a mass of 8 into 6 and 2. When no child has a volume the mass
            // is shared equally, which also avoids dividing by zero.
            float share = total > 0 ? VolumeOf(c->getChildShape(i)) / total : 1.0f / c->getNumChildShapes();
            AddInertia(c->getChildShape(i), t * c->getChildTransform(i), mass * share, sum, com);
        }
        return;
    }
    const ShapeMass* m = MassOf(s);
    if (!m || mass <= 0) return;
    // Rotate the diagonal tensor, keep the diagonal, add the parallel-axis part.
    btVector3 local = m->inertia * mass;
    // r * d * r.transpose() turns the tensor into the parent's axes. Just its diagonal goes into
    // the sum, so products of inertia of tilted parts are dropped.
    const btMatrix3x3& r = t.getBasis();
    btMatrix3x3 d(local.x(), 0, 0, 0, local.y(), 0, 0, 0, local.z());
    btMatrix3x3 w = r * d * r.transpose();
    // Offset of this part's centre from the reference point. A part of mass 2 lying 3 along x adds
    // nothing about x and 2 * 9 = 18 about both y and z.
    btVector3 o = t * m->centre - com;
    sum += btVector3(w[0][0] + mass * (o.y() * o.y() + o.z() * o.z()), w[1][1] + mass * (o.x() * o.x() + o.z() * o.z()),
                     w[2][2] + mass * (o.x() * o.x() + o.y() * o.y()));
}

// Volume-weighted centre of a shape in the frame of t's parent.
static void AddCentre(const btCollisionShape* s, const btTransform& t, btVector3& weighted, float& volume) {
    // Recurses to the leaves and skips the compound's own volume, which would otherwise be counted
    // a second time.
    if (s->isCompound()) {
        const auto* c = static_cast<const btCompoundShape*>(s);
        for (int i = 0; i < c->getNumChildShapes(); ++i)
            AddCentre(c->getChildShape(i), t * c->getChildTransform(i), weighted, volume);
        return;
    }
    if (const ShapeMass* m = MassOf(s)) {
        // Sums position times volume; GetCentreOfMass divides by the total at the end. Volume 3 at
        // x = 0 and volume 1 at x = 4 give 4 / 4 = 1.
        weighted += (t * m->centre) * m->volume;
        volume += m->volume;
    }
}

pm::Vec3 Shape::GetCentreOfMass() const {
    btVector3 weighted(0, 0, 0);
    float volume = 0;
    AddCentre(m_Impl->shape, btTransform::getIdentity(), weighted, volume);
    // A shape without volume, such as a heightfield or a mesh, reports its origin.
    return volume > 0 ? FromBt(weighted / volume) : pm::Vec3{0, 0, 0};
}

pm::Vec3 Shape::ComputeInertia(float mass) const { return ComputeInertia(mass, GetCentreOfMass()); }

// The point is given in the shape's own frame. The result is the diagonal of the tensor along the
// shape's axes, and zero for a mass of zero or less.
pm::Vec3 Shape::ComputeInertia(float mass, const pm::Vec3& about) const {
    btVector3 sum(0, 0, 0);
    AddInertia(m_Impl->shape, btTransform::getIdentity(), mass, sum, ToBt(about));
    return FromBt(sum);
}

void Shape::GetAabb(const Transform& t, pm::Vec3* min, pm::Vec3* max) const {
    btVector3 a, b;
    m_Impl->shape->getAabb(ToBt(t), a, b);
    *min = FromBt(a);
    *max = FromBt(b);
}

// Volume, centre and inertia of a convex hull, from tetrahedra between an
// inner point and the hull's faces.
static ShapeMass HullMass(const btVector3* points, int count) {
    // Works on the hull rather than the given points, so points inside the hull or repeated ones
    // do not change the result.
    btConvexHullComputer hull;
    hull.compute(&points[0].x(), int(sizeof(btVector3)), count, 0, 0);
    btVector3 inner(0, 0, 0);
    // The average of the corners lies inside a convex hull, so the tetrahedra to its faces fill it
    // without overlap, and their sizes can be added without regard to sign.
    for (int i = 0; i < hull.vertices.size(); ++i) inner += hull.vertices[i];
    if (hull.vertices.size() > 0) inner /= btScalar(hull.vertices.size());
    // Sums in double, as many small terms are added up and a squared centre is subtracted at the
    // end.
    double volume = 0, first[3] = {0, 0, 0}, second[3][3] = {};
    for (int f = 0; f < hull.faces.size(); ++f) {
        const btConvexHullComputer::Edge* start = &hull.edges[hull.faces[f]];
        const btConvexHullComputer::Edge* e = start->getNextEdgeOfFace();
        btVector3 p0 = hull.vertices[start->getSourceVertex()];
        // Fans the face out from p0. A triangle gives one turn of the loop and a quad two; it
        // stops at the edge that leads back to p0, which would span no area.
        while (e->getNextEdgeOfFace() != start) {
            btVector3 p[4] = {inner, p0, hull.vertices[e->getSourceVertex()], hull.vertices[e->getTargetVertex()]};
            double v = std::fabs((p[1] - p[0]).dot((p[2] - p[0]).cross(p[3] - p[0]))) / 6.0;
            btVector3 sum = p[0] + p[1] + p[2] + p[3];
            volume += v;
            for (int i = 0; i < 3; ++i) {
                // A tetrahedron's centre is the mean of its four corners, hence the sum over 4,
                // weighted by volume.
                first[i] += v * sum[i] / 4.0;
                // The integral of x_i x_j over a tetrahedron.
                for (int j = 0; j < 3; ++j) {
                    double pp = 0;
                    for (const btVector3& q : p) pp += double(q[i]) * q[j];
                    second[i][j] += v / 20.0 * (pp + double(sum[i]) * sum[j]);
                }
            }
            e = e->getNextEdgeOfFace();
        }
    }
    ShapeMass m;
    m.volume = float(volume);
    // Flat or collinear points enclose nothing. Returning here keeps the divisions below from a
    // zero volume.
    if (volume <= 0) return m;
    double c[3] = {first[0] / volume, first[1] / volume, first[2] / volume};
    double central[3];
    // Mean square minus squared mean: this moves the second moment from the origin to the centre
    // of mass.
    for (int i = 0; i < 3; ++i) central[i] = second[i][i] / volume - c[i] * c[i];
    m.centre = btVector3(float(c[0]), float(c[1]), float(c[2]));
    // Inertia about an axis is the spread along the other two, here per unit of mass.
    m.inertia = btVector3(float(central[1] + central[2]), float(central[0] + central[2]), float(central[0] + central[1]));
    return m;
}

// For shapes made of a single engine shape. Ownership of s passes to the new Impl, whose
// destructor deletes it.
static std::unique_ptr<Shape::Impl> NewImpl(ShapeType type, btCollisionShape* s, const ShapeMass& mass) {
    auto impl = std::make_unique<Shape::Impl>();
    impl->type = type;
    impl->shape = s;
    impl->owned.push_back(s);
    impl->volume = mass.volume;
    SetMass(*impl, s, mass);
    return impl;
}

Shape* CreateBoxShape(const pm::Vec3& h, float convexRadius) {
    auto* box = new btBoxShape(ToBt(h));
    // The kit's box keeps its outer size; Bullet's margin lies inside the extents too.
    box->setMargin(std::min(std::min(convexRadius, h.x), std::min(h.y, h.z)));
    // h holds half extents, so the volume is 2h.x * 2h.y * 2h.z. Half extents of 1 give volume 8
    // and an inertia of 2/3 per unit of mass on each axis.
    ShapeMass m = VolumeOnly(8 * h.x * h.y * h.z);
    m.inertia = btVector3(h.y * h.y + h.z * h.z, h.x * h.x + h.z * h.z, h.x * h.x + h.y * h.y) / 3.0f;
    return CreateShapeFromImpl(NewImpl(ShapeType::Box, box, m));
}

Shape* CreateSphereShape(float radius) {
    auto* s = new btSphereShape(radius);
    // Radius 2 gives a volume of about 33.5 and an inertia of 0.4 * 4 = 1.6 per unit of mass.
    ShapeMass m = VolumeOnly(4.18879f * radius * radius * radius);
    float i = 0.4f * radius * radius;
    m.inertia = btVector3(i, i, i);
    return CreateShapeFromImpl(NewImpl(ShapeType::Sphere, s, m));
}

// Wraps a shape centred on the origin along one axis so it runs from a to b.
static std::unique_ptr<Shape::Impl> PlaceAlongSegment(ShapeType type, btCollisionShape* inner, const pm::Vec3& a,
                                                       const pm::Vec3& b, const btVector3& innerAxis,
                                                       const ShapeMass& mass) {
    btVector3 d = ToBt(b) - ToBt(a);
    btVector3 mid = (ToBt(a) + ToBt(b)) * 0.5f;
    btQuaternion q = btQuaternion::getIdentity();
    // The helper normalises both arguments in place, hence the cast and the need for mid to be
    // worked out from a and b rather than d. With the two ends in one place there is no direction
    // to normalise, and the rotation stays the identity.
    if (d.length2() > 1e-12f) q = shortestArcQuatNormalize2(const_cast<btVector3&>(innerAxis), d);
    auto impl = std::make_unique<Shape::Impl>();
    impl->type = type;
    impl->volume = mass.volume;
    impl->owned.push_back(inner);
    SetMass(*impl, inner, mass);
    btTransform t(q, mid);
    // From (0, 0, -1) to (0, 0, 1) the inner shape already fits and is used bare. Anything else is
    // wrapped, so code reading impl.shape must expect either form.
    if (t == btTransform::getIdentity()) {
        impl->shape = inner;
    } else {
        auto* wrap = new btCompoundShape(false, 1);
        wrap->addChildShape(t, inner);
        // The wrapper's volume is read when this shape becomes part of a larger compound and takes
        // its share of the mass there. Centre and inertia still come from the inner shape.
        SetMass(*impl, wrap, VolumeOnly(mass.volume));
        // After inner, so that the destructor deletes the wrapper first.
        impl->owned.push_back(wrap);
        impl->shape = wrap;
    }
    return impl;
}

Shape* CreateCapsuleShape(const pm::Vec3& a, const pm::Vec3& b, float radius) {
    // h is the length between the two sphere centres; the whole capsule is h + 2 * radius long.
    float h = pm::Vec3Length(b - a);
    auto* s = new btCapsuleShapeZ(radius, h);
    // A cylinder and two half spheres, each half sphere's centre 3r/8 off its face.
    float r2 = radius * radius;
    float cylinder = 3.14159265f * r2 * h, ball = 4.18879f * r2 * radius;
    ShapeMass m = VolumeOnly(cylinder + ball);
    // Each part's inertia is weighted by its volume, and the sum divided by the whole volume to
    // come out per unit of mass. With h = 0 it falls back to the sphere's value: 83/320 + 0.375 *
    // 0.375 = 0.4 times r2.
    float across = cylinder * (3 * r2 + h * h) / 12.0f +
                   ball * (83.0f / 320.0f * r2 + (h * 0.5f + 0.375f * radius) * (h * 0.5f + 0.375f * radius));
    float along = cylinder * 0.5f * r2 + ball * 0.4f * r2;
    m.inertia = btVector3(across, across, along) / m.volume;
    return CreateShapeFromImpl(PlaceAlongSegment(ShapeType::Capsule, s, a, b, btVector3(0, 0, 1), m));
}

Shape* CreateCylinderShape(const pm::Vec3& a, const pm::Vec3& b, float radius, float convexRadius) {
    float h = pm::Vec3Length(b - a);
    auto* s = new btCylinderShapeZ(btVector3(radius, radius, h * 0.5f));
    // The margin may not exceed the radius or half the height: radius 1 and height 0.2 cap it at
    // 0.1.
    s->setMargin(std::min(convexRadius, std::min(radius, h * 0.5f)));
    ShapeMass m = VolumeOnly(3.14159265f * radius * radius * h);
    float across = (3 * radius * radius + h * h) / 12.0f;
    m.inertia = btVector3(across, across, 0.5f * radius * radius);
    return CreateShapeFromImpl(PlaceAlongSegment(ShapeType::Cylinder, s, a, b, btVector3(0, 0, 1), m));
}

Shape* CreateConvexHullShape(const pm::Vec3* points, int count, float convexRadius) {
    // Fewer than four points cannot enclose a volume. The caller gets null and must check for it.
    if (!points || count < 4) {
        ReportError("Convex hull needs at least four points (%d given)", count);
        return nullptr;
    }
    std::vector<btVector3> pts(count);
    for (int i = 0; i < count; ++i) pts[i] = ToBt(points[i]);
    auto* s = new btConvexHullShape(&pts[0].x(), count, sizeof(btVector3));
    s->setMargin(convexRadius);
    s->optimizeConvexHull();
    // Mass properties come from the original points, without the margin that setMargin adds.
    return CreateShapeFromImpl(NewImpl(ShapeType::ConvexHull, s, HullMass(pts.data(), count)));
}

Shape* CreateCompoundShape(const CompoundChild* children, int count) {
    auto* c = new btCompoundShape(true, count);
    float volume = 0;
    // The volume is not known yet, so an empty ShapeMass goes in first and is filled in after the
    // loop.
    auto impl = NewImpl(ShapeType::Compound, c, ShapeMass());
    for (int i = 0; i < count; ++i) {
        // Empty entries are skipped, so the engine's child indices can be lower than the positions
        // in the given array.
        if (!children[i].shape) continue;
        // The reference keeps the child's engine shape and its ShapeMass alive while the compound
        // points at them; ~Impl gives it back.
        children[i].shape->AddReference();
        impl->children.push_back(children[i].shape);
        c->addChildShape(ToBt(children[i].transform), children[i].shape->GetImpl()->shape);
        volume += children[i].shape->GetVolume();
    }
    impl->volume = volume;
    // masses holds just the compound's own entry, since the children's entries live in their own
    // Impls. Overlapping children are counted in full.
    impl->masses.back()->volume = volume;
    return CreateShapeFromImpl(std::move(impl));
}

// --- heightfields ---------------------------------------------------------------
namespace {
// Samples read through a row stride, with an offset added to each.
class SampledHeightfield : public btHeightfieldTerrainShape {
public:
    // The base class gets the bounds with the offset added, because they must enclose what
    // getRawHeightFieldValue returns. The heights are not copied and must outlive the shape.
    SampledHeightfield(int columns, int rows, const float* heights, int stride, float minHeight, float maxHeight,
                       float offset)
        : btHeightfieldTerrainShape(columns, rows, heights, minHeight + offset, maxHeight + offset, 1, false),
          m_Heights(heights),
          m_Stride(stride),
          m_Offset(offset) {}
    // The stride counts samples, not bytes: with a stride of 10, x = 3 and z = 2 read element 23.
    btScalar getRawHeightFieldValue(int x, int z) const override { return m_Heights[x + z * m_Stride] + m_Offset; }

private:
    const float* m_Heights;
    int m_Stride;
    float m_Offset;
};

// Never given the engine's ray accelerator: it caches height ranges per
// chunk, which the live heights would leave behind.
class FunctionHeightfield : public btHeightfieldTerrainShape {
public:
    // The sampler is borrowed. Its heights must stay within minHeight and maxHeight, from which
    // the engine takes the grid's bounding box.
    FunctionHeightfield(int columns, int rows, const HeightSampler* sampler, float minHeight, float maxHeight)
        : btHeightfieldTerrainShape(columns, rows, &s_Unused, minHeight, maxHeight, 1, false), m_Sampler(sampler) {}
    btScalar getRawHeightFieldValue(int x, int z) const override { return m_Sampler->GetHeight(x, z); }

private:
    static inline const float s_Unused = 0;  // Bullet wants an array; every read goes through the sampler
    const HeightSampler* m_Sampler;
};

Shape* WrapHeightfield(btHeightfieldTerrainShape* hf, int columns, int rows, const pm::Vec3& scale, float low,
                       float high) {
    // Set before the edge angles are worked out, which depend on the scaled triangles.
    hf->setLocalScaling(ToBt(scale));
    // Where the cells meet: without the angles between neighbouring triangles a
    // rolling wheel meets every inner edge as a small step, a drag of its own.
    auto edges = std::make_unique<btTriangleInfoMap>();
    // Reads the heights, so the array or sampler must be ready by now. The shape keeps a plain
    // pointer to the map, which is why impl->edges holds it for the shape's lifetime.
    btGenerateInternalEdgeInfo(hf, edges.get());
    // Bullet centres the grid on its bounding box; ours starts at the origin.
    // Bodies place the grid by this offset themselves: inside a wrapper the
    // engine would not find the edge angles.
    auto impl = std::make_unique<Shape::Impl>();
    impl->type = ShapeType::Heightfield;
    impl->edges = std::move(edges);
    // 65 columns at a scale of 2 put the centre at 64 * 0.5 * 2 = 64 along x. low and high already
    // include any height offset.
    impl->placement = btVector3((columns - 1) * 0.5f * scale.x, (low + high) * 0.5f * scale.y, (rows - 1) * 0.5f * scale.z);
    impl->owned = {hf};
    impl->shape = hf;
    return CreateShapeFromImpl(std::move(impl));
}
}  // namespace

Shape* CreateHeightfieldShape(int columns, int rows, const pm::Vec3& scale, const HeightSampler* sampler,
                              float minHeight, float maxHeight) {
    // One cell needs two samples each way. Written as !(min <= max), the test also turns away NaN
    // bounds.
    if (columns < 2 || rows < 2 || !sampler || !(minHeight <= maxHeight)) {
        ReportError("Invalid heightfield %d x %d", columns, rows);
        return nullptr;
    }
    Shape* shape = WrapHeightfield(new FunctionHeightfield(columns, rows, sampler, minHeight, maxHeight), columns, rows,
                                   scale, minHeight, maxHeight);
    // Remembered for GetHeightSampler. This overload leaves ownership with the caller, who must
    // keep the sampler alive as long as the shape.
    shape->GetImpl()->sampler = sampler;
    return shape;
}

Shape* CreateHeightfieldShape(int columns, int rows, const pm::Vec3& scale, std::unique_ptr<HeightSampler> sampler,
                              float minHeight, float maxHeight) {
    Shape* shape = CreateHeightfieldShape(columns, rows, scale, sampler.get(), minHeight, maxHeight);
    // The sampler is a member of Impl and so goes after the destructor's body has deleted the
    // engine shape that reads it. If creation failed, it is destroyed with the parameter.
    if (shape) shape->GetImpl()->ownedSampler = std::move(sampler);
    return shape;
}

HeightSampler* GetHeightSampler(const Shape* shape) {
    return shape ? const_cast<HeightSampler*>(shape->GetImpl()->sampler) : nullptr;
}

Shape* CreateHeightfieldShape(int columns, int rows, const pm::Vec3& scale, const float* heights, float minHeight,
                              float maxHeight, int stride, float heightOffset) {
    // 0 stands for tightly packed rows.
    if (stride == 0) stride = columns;
    if (columns < 2 || rows < 2 || !heights || stride < columns || !(minHeight <= maxHeight)) {
        ReportError("Invalid heightfield %d x %d (stride %d)", columns, rows, stride);
        return nullptr;
    }
    btHeightfieldTerrainShape* hf;
    // Packed heights without an offset need no override, so the engine's own class reads them
    // directly.
    if (stride == columns && heightOffset == 0)
        hf = new btHeightfieldTerrainShape(columns, rows, heights, minHeight, maxHeight, 1, false);
    else
        hf = new SampledHeightfield(columns, rows, heights, stride, minHeight, maxHeight, heightOffset);
    return WrapHeightfield(hf, columns, rows, scale, minHeight + heightOffset, maxHeight + heightOffset);
}

// --- triangle meshes --------------------------------------------------------------
namespace {
constexpr uint32_t kTreeMagic = 0x56424d51;  // "QMBV"
constexpr uint32_t kTreeVersion = 1;
// Stands in front of a saved tree. size counts the bytes after the header, and checksum covers
// just those.
struct TreeHeader {
    uint32_t magic, version, triangles, vertices, size, checksum;
};

// Each byte is mixed in before the multiplication, so the order of the bytes matters as well as
// their values.
uint32_t Checksum(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// A loaded tree must only point at nodes and triangles that exist.
bool TreeIsSound(btOptimizedBvh* bvh, int triangles) {
    // The checks below walk the quantized node array, so a tree without one is refused.
    if (!bvh->isQuantized()) return false;
    const QuantizedNodeArray& nodes = bvh->getQuantizedNodeArray();
    int n = nodes.size();
    for (int i = 0; i < n; ++i) {
        const btQuantizedBvhNode& node = nodes[i];
        if (node.isLeafNode()) {
            // A leaf names a triangle. There is a single mesh part, so any part other than 0 is
            // wrong.
            if (node.getPartId() != 0 || node.getTriangleIndex() < 0 || node.getTriangleIndex() >= triangles) return false;
        } else if (node.getEscapeIndex() <= 0 || i + node.getEscapeIndex() > n) {
            return false;
        }
    }
    const BvhSubtreeInfoArray& subs = bvh->getSubtreeInfoArray();
    for (int i = 0; i < subs.size(); ++i)
        if (subs[i].m_rootNodeIndex < 0 || subs[i].m_rootNodeIndex + subs[i].m_subtreeSize > n) return false;
    return true;
}
}  // namespace

// Each triangle with its copy moved along y: a prism per triangle, child i
// being triangle i.
static void MakePrisms(Shape::Impl* impl, const uint16_t* indices, int triangleCount, const float* vertices,
                       float extrude) {
    // Pushed into owned first, and kept last by the insertions below.
    auto* compound = new btCompoundShape(true, triangleCount);
    impl->owned.push_back(compound);
    for (int t = 0; t < triangleCount; ++t) {
        btVector3 p[6];
        for (int k = 0; k < 3; ++k) {
            // Vertices are packed as three floats: index 5 starts at float 15.
            const float* v = vertices + 3 * indices[3 * t + k];
            p[k] = btVector3(v[0], v[1], v[2]);
            p[k + 3] = p[k] + btVector3(0, extrude, 0);
        }
        auto* prism = new btConvexHullShape(&p[0].x(), 6, sizeof(btVector3));
        prism->setMargin(0.05f);
        // Inserting before the last element keeps the compound at the end, where ~Impl, going
        // backwards, deletes it first.
        impl->owned.insert(impl->owned.end() - 1, prism);  // children go after the compound
        compound->addChildShape(btTransform::getIdentity(), prism);
    }
    impl->shape = compound;
}

MeshShape* CreateMeshShape(const uint8_t* tree, size_t treeSize, const uint16_t* indices, int triangleCount,
                           const float* vertices, int vertexCount, float extrudeHeight) {
    // Refused meshes are reported and give null.
    if (!indices || !vertices || triangleCount <= 0 || vertexCount <= 0) {
        ReportError("Empty triangle mesh (%d triangles, %d vertices)", triangleCount, vertexCount);
        return nullptr;
    }
    for (int i = 0; i < triangleCount * 3; ++i)
        if (indices[i] >= vertexCount) {
            ReportError("Triangle mesh index %d out of range (%d vertices)", int(indices[i]), vertexCount);
            return nullptr;
        }
    auto impl = std::make_unique<Shape::Impl>();
    impl->type = ShapeType::Mesh;
    impl->triangleCount = triangleCount;
    impl->vertexCount = vertexCount;
    // Describes the caller's arrays without copying them: three 16-bit indices make a stride of 6
    // bytes, three floats one of 12. Both arrays must outlive a mesh that is not extruded.
    btIndexedMesh part;
    part.m_numTriangles = triangleCount;
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices);
    part.m_triangleIndexStride = 6;
    part.m_numVertices = vertexCount;
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices);
    part.m_vertexStride = 12;
    part.m_indexType = PHY_SHORT;
    part.m_vertexType = PHY_FLOAT;
    impl->mesh = new btTriangleIndexVertexArray();
    impl->mesh->addIndexedMesh(part, PHY_SHORT);

    // An extruded mesh is a compound of prisms and leaves here: a stored tree is ignored and no
    // edge map is made.
    if (extrudeHeight != 0) {
        MakePrisms(impl.get(), indices, triangleCount, vertices, extrudeHeight);
        return new MeshShape(std::move(impl));
    }

    btOptimizedBvh* loaded = nullptr;
    if (tree && treeSize > sizeof(TreeHeader)) {
        TreeHeader h;
        std::memcpy(&h, tree, sizeof(h));
        const uint8_t* body = tree + sizeof(h);
        // The order matters: size is compared with the bytes really given before Checksum reads
        // that many. The triangle and vertex counts tie the tree to its mesh.
        if (h.magic == kTreeMagic && h.version == kTreeVersion && int(h.triangles) == triangleCount &&
            int(h.vertices) == vertexCount && h.size == treeSize - sizeof(h) && h.size >= sizeof(btQuantizedBvh) &&
            Checksum(body, h.size) == h.checksum) {
            // The tree is used in place, so it needs aligned memory of its own that can be written
            // to. The caller may drop its bytes after this call.
            impl->tree = btAlignedAlloc(h.size, 16);
            std::memcpy(impl->tree, body, h.size);
            loaded = btOptimizedBvh::deSerializeInPlace(impl->tree, h.size, false);
            if (loaded && !TreeIsSound(loaded, triangleCount)) loaded = nullptr;
        }
        if (!loaded) {
            ReportError("Stored mesh tree does not match the mesh; building it again");
            if (impl->tree) btAlignedFree(impl->tree);
            // Cleared so that ~Impl does not free the block again.
            impl->tree = nullptr;
        }
    }
    btBvhTriangleMeshShape* shape;
    // A loaded tree stays owned by impl->tree; the shape just points at it. Otherwise the
    // constructor builds one, which the shape owns.
    if (loaded) {
        shape = new btBvhTriangleMeshShape(impl->mesh, true, false);
        shape->setOptimizedBvh(loaded);
    } else {
        shape = new btBvhTriangleMeshShape(impl->mesh, true, true);
    }
    // No rounding skin on the triangles: with one, resting bodies never settle
    // where they cross the mesh's inner edges.
    shape->setMargin(0.0f);
    // As on a heightfield: a wheel rolling fast across the inner edges of a
    // road's triangles would meet each as a step and hop off the road.
    auto edges = std::make_unique<btTriangleInfoMap>();
    // Needs the tree and the triangles in place, so it comes after both branches above.
    btGenerateInternalEdgeInfo(shape, edges.get());
    impl->edges = std::move(edges);
    impl->shape = shape;
    impl->owned.push_back(shape);
    auto* m = new MeshShape(std::move(impl));
    return m;
}

std::vector<uint8_t> MeshShape::SaveTree() const {
    // Extruded meshes hold a compound with no such tree and give an empty result, as a failed
    // serialize does.
    if (m_Impl->shape->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE) return {};
    auto* shape = static_cast<btBvhTriangleMeshShape*>(m_Impl->shape);
    btOptimizedBvh* bvh = shape->getOptimizedBvh();
    if (!bvh) return {};
    unsigned size = bvh->calculateSerializeBufferSize();
    void* buffer = btAlignedAlloc(size, 16);
    std::vector<uint8_t> out;
    // Qualified call: a tree loaded in place carries the base class's virtual table.
    if (bvh->btQuantizedBvh::serialize(buffer, size, false)) {
        // The header matches what CreateMeshShape compares. It records counts but no positions, so
        // a tree has to be saved again when vertices move.
        TreeHeader h{kTreeMagic, kTreeVersion, uint32_t(m_Impl->triangleCount), uint32_t(m_Impl->vertexCount), size,
                     Checksum(static_cast<uint8_t*>(buffer), size)};
        out.resize(sizeof(h) + size);
        std::memcpy(out.data(), &h, sizeof(h));
        std::memcpy(out.data() + sizeof(h), buffer, size);
    }
    btAlignedFree(buffer);
    return out;
}

int MeshShape::GetTriangleCount() const { return m_Impl->triangleCount; }

// Takes the inertia about the shape's own centre of mass; a null shape gives zero.
void ComputeShapeVolumeMassProperties(const Shape* shape, float mass, pm::Vec3* inertia) {
    *inertia = shape ? shape->ComputeInertia(mass) : pm::Vec3{0, 0, 0};
}

}  // namespace pk
