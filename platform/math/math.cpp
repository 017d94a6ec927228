/*
 * Implements the larger vector, matrix, quaternion, plane and ray operations; the one-line helpers
 * they build on are inline in the header. Matrices compose left to right: the left factor of a
 * product acts first on a row vector, and the builders, projection helpers and quaternion product
 * follow that order. One cofactor routine serves both determinant and inverse, and the
 * decomposition uses the determinant to detect mirroring before it turns the cleaned rows into a
 * quaternion. Degenerate input mostly comes back as a zero value, an identity matrix or false. The
 * functions keep no state between calls, so they can be called in any order.
 */
#include "platform/math/math.h"

#include <cstring>

namespace pm {

// Converts each channel on its own and packs the four bytes. For example 0.5 becomes 0.5 * 255 +
// 0.5 = 128.
uint32_t Color::ToArgb() const {
    auto ch = [](float f) -> uint32_t {
        // Written as a negated comparison so that NaN, which fails every ordering test, gives 0
        // along with zero and negative values instead of reaching the integer cast.
        if (!(f > 0.0f)) return 0;
        // Has to come before the cast: ColorArgb masks to eight bits, so a larger value would wrap
        // round instead of saturating.
        if (f >= 1.0f) return 255;
        return static_cast<uint32_t>(f * 255.0f + 0.5f);
    };
    return ColorArgb(ch(a), ch(r), ch(g), ch(b));
}

// Copies sixteen floats, row by row; f must point at that many.
Matrix::Matrix(const float* f) { std::memcpy(m, f, sizeof(m)); }

Matrix Matrix::operator*(const Matrix& b) const { return MatrixMultiply(*this, b); }

// Compares bit patterns, unlike the vector types: 0.0 and -0.0 count as different, and identical
// NaNs as equal.
bool Matrix::operator==(const Matrix& b) const { return std::memcmp(m, b.m, sizeof(m)) == 0; }

Matrix Matrix::Identity() { return MatrixIdentity(); }

// The test guards the division. Components so small that their squares underflow to zero also give
// the zero vector.
Vec2 Vec2Normalize(const Vec2& v) {
    float l = Vec2Length(v);
    return l > 0.0f ? v / l : Vec2();
}

// Treats v as the point (x, y, 0, 1), so row 3 of the matrix plays no part and row 4 is added
// whole.
Vec4 Vec2Transform(const Vec2& v, const Matrix& m) {
    return {v.x * m._11 + v.y * m._21 + m._41, v.x * m._12 + v.y * m._22 + m._42,
            v.x * m._13 + v.y * m._23 + m._43, v.x * m._14 + v.y * m._24 + m._44};
}

// The transformed w must not be zero. An affine matrix leaves it at 1, and the division then
// changes nothing.
Vec2 Vec2TransformCoord(const Vec2& v, const Matrix& m) {
    Vec4 t = Vec2Transform(v, m);
    return {t.x / t.w, t.y / t.w};
}

Vec3 Vec3Normalize(const Vec3& v) {
    float l = Vec3Length(v);
    return l > 0.0f ? v / l : Vec3();
}

// The curve passes through p1 at s = 0 and p2 at s = 1; at s = 1 the p0, p1 and p3 terms cancel
// and 2 * p2 * 0.5 remains. The outer points set the slopes, (p2 - p0) / 2 at p1.
Vec3 Vec3CatmullRom(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, float s) {
    float s2 = s * s, s3 = s2 * s;
    return (p1 * 2.0f + (p2 - p0) * s + (p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3) * s2 +
            (p1 * 3.0f - p0 - p2 * 3.0f + p3) * s3) *
           0.5f;
}

// h1 and h2 weigh the end points, h3 and h4 the tangents. At s = 0.5 they are 0.5, 0.5, 0.125 and
// -0.125; at s = 0 just p1 is left and at s = 1 just p2.
Vec3 Vec3Hermite(const Vec3& p1, const Vec3& t1, const Vec3& p2, const Vec3& t2, float s) {
    float s2 = s * s, s3 = s2 * s;
    float h1 = 2 * s3 - 3 * s2 + 1, h2 = -2 * s3 + 3 * s2, h3 = s3 - 2 * s2 + s, h4 = s3 - s2;
    return p1 * h1 + p2 * h2 + t1 * h3 + t2 * h4;
}

Vec4 Vec3Transform(const Vec3& v, const Matrix& m) {
    return {v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41, v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42,
            v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43, v.x * m._14 + v.y * m._24 + v.z * m._34 + m._44};
}

Vec3 Vec3TransformCoord(const Vec3& v, const Matrix& m) {
    Vec4 t = Vec3Transform(v, m);
    return {t.x / t.w, t.y / t.w, t.z / t.w};
}

// Leaves out row 4, so translation has no effect. The result is not renormalised, and surface
// normals under uneven scaling need the inverse transpose as the matrix.
Vec3 Vec3TransformNormal(const Vec3& v, const Matrix& m) {
    return {v.x * m._11 + v.y * m._21 + v.z * m._31, v.x * m._12 + v.y * m._22 + v.z * m._32,
            v.x * m._13 + v.y * m._23 + v.z * m._33};
}

// Goes through world, view and projection to clip space, then stretches -1..1 over the viewport. Y
// is flipped because clip space points up and pixels count down: the clip centre (0, 0) in a 640 x
// 480 viewport at the origin lands on (320, 240).
Vec3 Vec3Project(const Vec3& v, const Viewport& vp, const Matrix& proj, const Matrix& view, const Matrix& world) {
    Vec3 c = Vec3TransformCoord(v, world * view * proj);
    return {vp.x + (1.0f + c.x) * vp.width * 0.5f, vp.y + (1.0f - c.y) * vp.height * 0.5f,
            vp.minZ + c.z * (vp.maxZ - vp.minZ)};
}

// Undoes Vec3Project: pixels back to clip space first, then through the inverse of the same
// product. Width and height must be non-zero and minZ must differ from maxZ. With a singular
// product the inverse is the identity, so the clip-space point itself comes back.
Vec3 Vec3Unproject(const Vec3& v, const Viewport& vp, const Matrix& proj, const Matrix& view, const Matrix& world) {
    Vec3 c{(v.x - vp.x) * 2.0f / vp.width - 1.0f, 1.0f - (v.y - vp.y) * 2.0f / vp.height,
           (v.z - vp.minZ) / (vp.maxZ - vp.minZ)};
    return Vec3TransformCoord(c, MatrixInverse(world * view * proj));
}

Vec4 Vec4Normalize(const Vec4& v) {
    float l = Vec4Length(v);
    return l > 0.0f ? v / l : Vec4();
}

Vec4 Vec4Transform(const Vec4& v, const Matrix& m) {
    return {v.x * m._11 + v.y * m._21 + v.z * m._31 + v.w * m._41,
            v.x * m._12 + v.y * m._22 + v.z * m._32 + v.w * m._42,
            v.x * m._13 + v.y * m._23 + v.z * m._33 + v.w * m._43,
            v.x * m._14 + v.y * m._24 + v.z * m._34 + v.w * m._44};
}

Matrix MatrixIdentity() { return Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

// An exact test without tolerance: a product that should cancel out but is off by rounding does
// not count as identity.
bool MatrixIsIdentity(const Matrix& m) { return m == MatrixIdentity(); }

// Because v * (a * b) equals (v * a) * b, a takes effect first. The result is built in a local
// matrix, so operator*= can pass its own object as an operand.
Matrix MatrixMultiply(const Matrix& a, const Matrix& b) {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

Matrix MatrixTranspose(const Matrix& m) {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m.m[j][i];
    return r;
}

namespace {
// Cofactor expansion; fills the adjugate when asked.
float Adjugate(const Matrix& mat, Matrix* adj) {
    // Flat view of the rows: m[row * 4 + column], so m[5] is _22 and m[7] is _24.
    const float* m = &mat._11;
    float inv[16];
    // The cofactors of the first row go into the first column of inv, since the adjugate is the
    // transposed cofactor matrix. These four are enough for the determinant.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    // Expansion along the first row, pairing m[0..3] with the cofactors just stored at 0, 4, 8 and
    // 12.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // A caller that wants just the determinant stops here and skips the other twelve cofactors.
    if (!adj) return det;
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    *adj = Matrix(inv);
    return det;
}
}  // namespace

float MatrixDeterminant(const Matrix& m) { return Adjugate(m, nullptr); }

// Divides the adjugate by the determinant. MatrixScaling(2, 2, 2) has determinant 8 and 4 in the
// adjugate's _11, giving 0.5. The adjugate is complete before out is written, so out may point at
// m itself.
bool MatrixInverse(Matrix* out, float* determinant, const Matrix& m) {
    Matrix adj;
    float det = Adjugate(m, &adj);
    // Stored before the singular test, so the caller gets the zero as well.
    if (determinant) *determinant = det;
    // Tests for exact zero: a nearly singular matrix still counts as invertible and can give very
    // large elements.
    if (det == 0.0f) return false;
    float r = 1.0f / det;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = adj.m[i][j] * r;
    return true;
}

Matrix MatrixInverse(const Matrix& m) {
    // The starting value is the fallback, since the pointer overload does not write to r when it
    // fails.
    Matrix r = MatrixIdentity();
    MatrixInverse(&r, nullptr, m);
    return r;
}

Matrix MatrixTranslation(float x, float y, float z) { return Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1); }

Matrix MatrixScaling(float x, float y, float z) { return Matrix(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1); }

// A positive angle turns +y towards +z: a quarter turn takes (0, 1, 0) to (0, 0, 1).
Matrix MatrixRotationX(float a) {
    float c = std::cos(a), s = std::sin(a);
    return Matrix(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
}

// A positive angle turns +z towards +x, which is why the minus sign sits in the first row here.
Matrix MatrixRotationY(float a) {
    float c = std::cos(a), s = std::sin(a);
    return Matrix(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
}

// A positive angle turns +x towards +y.
Matrix MatrixRotationZ(float a) {
    float c = std::cos(a), s = std::sin(a);
    return Matrix(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// Rodrigues' formula laid out for row vectors; with the z axis it reduces to MatrixRotationZ. The
// axis may have any length but zero: a zero axis leaves cos(angle) on the diagonal, which is not a
// rotation.
Matrix MatrixRotationAxis(const Vec3& axis, float angle) {
    Vec3 v = Vec3Normalize(axis);
    float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    return Matrix(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,
                  t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,
                  t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0, 0, 0, 0, 1);
}

Matrix MatrixRotationYawPitchRoll(float yaw, float pitch, float roll) {
    return MatrixRotationZ(roll) * MatrixRotationX(pitch) * MatrixRotationY(yaw);
}

// Expects a unit quaternion and does not normalise. Each term is a product of two components, so q
// and -q give the same matrix.
Matrix MatrixRotationQuaternion(const Quat& q) {
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    return Matrix(1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy), 0, 2 * (xy - wz), 1 - 2 * (xx + zz),
                  2 * (yz + wx), 0, 2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy), 0, 0, 0, 0, 1);
}

// The camera's axes form the columns, which inverts its rotation, and the negated dot products
// bring the eye to the origin. The eye must differ from the target and up must not be parallel to
// the view direction, or the cross product vanishes.
Matrix MatrixLookAtLH(const Vec3& eye, const Vec3& at, const Vec3& up) {
    Vec3 z = Vec3Normalize(at - eye);
    Vec3 x = Vec3Normalize(Vec3Cross(up, z));
    // Needs no normalising, as z and x are already perpendicular unit vectors.
    Vec3 y = Vec3Cross(z, x);
    return Matrix(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -Vec3Dot(x, eye), -Vec3Dot(y, eye),
                  -Vec3Dot(z, eye), 1);
}

// The 1 in _34 copies view z into w for the later divide. With zn = 1 and zf = 101, q is 1.01: z =
// 1 gives depth 0, and z = 101 gives (102.01 - 1.01) / 101 = 1. The two planes must differ.
Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zn, float zf) {
    float ys = 1.0f / std::tan(fovY * 0.5f), xs = ys / aspect, q = zf / (zf - zn);
    return Matrix(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
}

// w and h measure the view window at the near plane, so x = w / 2 at z = zn comes out at clip 1
// after the divide.
Matrix MatrixPerspectiveLH(float w, float h, float zn, float zf) {
    float q = zf / (zf - zn);
    return Matrix(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
}

// The off-centre shift sits in row 3, where it is multiplied by z, so that the divide by w leaves
// a constant offset. A symmetric window makes it zero.
Matrix MatrixPerspectiveOffCenterLH(float l, float r, float b, float t, float zn, float zf) {
    float q = zf / (zf - zn);
    return Matrix(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (l - r), (t + b) / (b - t), q, 1,
                  0, 0, -zn * q, 0);
}

Matrix MatrixOrthoLH(float w, float h, float zn, float zf) {
    return Matrix(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
}

// Here w stays 1, so the shift goes in row 4. With l = 0, r = 640, b = 480, t = 0, the point (0,
// 0) maps to (-1, 1), the top left corner.
Matrix MatrixOrthoOffCenterLH(float l, float r, float b, float t, float zn, float zf) {
    return Matrix(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                  (t + b) / (b - t), zn / (zn - zf), 1);
}

// Row i of a scaled rotation is the rotation's row times scale i, so the row lengths are the
// scales. Expects an affine matrix without shear; any of the output pointers may be null.
bool MatrixDecompose(Vec3* scale, Quat* rotation, Vec3* translation, const Matrix& m) {
    Vec3 r0 = m.Row3(0), r1 = m.Row3(1), r2 = m.Row3(2);
    Vec3 s{Vec3Length(r0), Vec3Length(r1), Vec3Length(r2)};
    // Lengths cannot show mirroring, so a negative determinant is charged to x whichever axis was
    // flipped. MatrixScaling(1, -1, 1) yields scale (-1, 1, 1) and a half turn about z, which
    // multiply back to the same matrix.
    if (MatrixDeterminant(m) < 0) s.x = -s.x;
    if (translation) *translation = m.Row3(3);
    if (scale) *scale = s;
    // Protects the divisions below. Translation and scale have been written by now, while rotation
    // stays untouched.
    if (s.x == 0 || s.y == 0 || s.z == 0) return false;
    Matrix rot = MatrixIdentity();
    rot.Row3(0) = r0 / s.x;
    rot.Row3(1) = r1 / s.y;
    rot.Row3(2) = r2 / s.z;
    if (rotation) *rotation = QuatRotationMatrix(rot);
    return true;
}

// The scaling is about the origin, and the centre matters just for the rotation, in already scaled
// coordinates. A null pointer drops its step; a centre without a rotation is ignored.
Matrix MatrixAffineTransformation(float scaling, const Vec3* center, const Quat* rotation, const Vec3* translation) {
    Matrix m = MatrixScaling(scaling, scaling, scaling);
    if (rotation) {
        if (center) m *= MatrixTranslation(-center->x, -center->y, -center->z);
        m *= MatrixRotationQuaternion(*rotation);
        if (center) m *= MatrixTranslation(center->x, center->y, center->z);
    }
    if (translation) m *= MatrixTranslation(translation->x, translation->y, translation->z);
    return m;
}

// A zero quaternion stays zero and does not become the identity (0, 0, 0, 1).
Quat QuatNormalize(const Quat& q) {
    float l = QuatLength(q);
    if (l <= 0.0f) return {0, 0, 0, 0};
    return {q.x / l, q.y / l, q.z / l, q.w / l};
}

// Conjugate over squared length, so that it also holds for quaternions that are not of unit
// length.
Quat QuatInverse(const Quat& q) {
    float n = QuatDot(q, q);
    if (n <= 0.0f) return {0, 0, 0, 0};
    return {-q.x / n, -q.y / n, -q.z / n, q.w / n};
}

Quat QuatMultiply(const Quat& a, const Quat& b) {
    // b * a in Hamilton's order: applying a first, then b.
    return {b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y, b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
            b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w, b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z};
}

// Uses half the angle because a quaternion acts twice on a vector: a quarter turn about z is (0,
// 0, 0.7071, 0.7071).
Quat QuatRotationAxis(const Vec3& axis, float angle) {
    Vec3 v = Vec3Normalize(axis);
    float s = std::sin(angle * 0.5f);
    return {v.x * s, v.y * s, v.z * s, std::cos(angle * 0.5f)};
}

// Expects a pure rotation in the upper 3x3. The branches pick a component that is well away from
// zero, since s is four times that component and divides the others. The identity has trace 3, so
// s = 4 and w = 1.
Quat QuatRotationMatrix(const Matrix& m) {
    float trace = m._11 + m._22 + m._33;
    Quat q;
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        q.w = 0.25f * s;
        q.x = (m._23 - m._32) / s;
        q.y = (m._31 - m._13) / s;
        q.z = (m._12 - m._21) / s;
    } else if (m._11 > m._22 && m._11 > m._33) {
        float s = std::sqrt(1.0f + m._11 - m._22 - m._33) * 2.0f;
        q.w = (m._23 - m._32) / s;
        q.x = 0.25f * s;
        q.y = (m._12 + m._21) / s;
        q.z = (m._31 + m._13) / s;
    } else if (m._22 > m._33) {
        float s = std::sqrt(1.0f + m._22 - m._11 - m._33) * 2.0f;
        q.w = (m._31 - m._13) / s;
        q.x = (m._12 + m._21) / s;
        q.y = 0.25f * s;
        q.z = (m._23 + m._32) / s;
    } else {
        // Ties end up here too. A 120 degree turn about (1, 1, 1) has a zero diagonal, giving s =
        // 2 and 0.5 for all four components.
        float s = std::sqrt(1.0f + m._33 - m._11 - m._22) * 2.0f;
        q.w = (m._12 - m._21) / s;
        q.x = (m._31 + m._13) / s;
        q.y = (m._23 + m._32) / s;
        q.z = 0.25f * s;
    }
    return q;
}

// Same order as MatrixRotationYawPitchRoll, so both describe the same rotation.
Quat QuatRotationYawPitchRoll(float yaw, float pitch, float roll) {
    Quat qr = QuatRotationAxis({0, 0, 1}, roll);
    Quat qp = QuatRotationAxis({1, 0, 0}, pitch);
    Quat qy = QuatRotationAxis({0, 1, 0}, yaw);
    return QuatMultiply(QuatMultiply(qr, qp), qy);
}

Quat QuatSlerp(const Quat& a, const Quat& b0, float t) {
    Quat b = b0;
    float cosom = QuatDot(a, b);
    // q and -q are the same rotation, so negating one end makes the blend take the shorter arc.
    if (cosom < 0.0f) {
        cosom = -cosom;
        b = {-b.x, -b.y, -b.z, -b.w};
    }
    float s0 = 1.0f - t, s1 = t;
    // For nearly equal ends sin(om) approaches zero, so the linear weights stay. This also keeps
    // acos away from a dot product that rounding has pushed above 1.
    if (1.0f - cosom > 1e-6f) {
        float om = std::acos(cosom), sinom = std::sin(om);
        s0 = std::sin((1.0f - t) * om) / sinom;
        s1 = std::sin(t * om) / sinom;
    }
    return {s0 * a.x + s1 * b.x, s0 * a.y + s1 * b.y, s0 * a.z + s1 * b.z, s0 * a.w + s1 * b.w};
}

// The axis is the raw vector part, of length sin(angle / 2) for a unit quaternion, so it is zero
// for no rotation. w is clamped because rounding can take it outside the range of acos.
void QuatToAxisAngle(const Quat& q, Vec3* axis, float* angle) {
    if (axis) *axis = Vec3(q.x, q.y, q.z);
    if (angle) *angle = 2.0f * std::acos(q.w < -1.0f ? -1.0f : (q.w > 1.0f ? 1.0f : q.w));
}

// d is scaled with the normal, so the plane keeps its place: (0, 2, 0, -4) becomes (0, 1, 0, -2).
Plane PlaneNormalize(const Plane& p) {
    float l = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
    if (l <= 0.0f) return {0, 0, 0, 0};
    float r = 1.0f / l;
    return {p.a * r, p.b * r, p.c * r, p.d * r};
}

Plane PlaneFromPointNormal(const Vec3& point, const Vec3& n) { return {n.x, n.y, n.z, -Vec3Dot(point, n)}; }

// The normal follows (b - a) x (c - a), so swapping two points turns it round. Points on one line
// give a zero normal and so a zero plane.
Plane PlaneFromPoints(const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 n = Vec3Normalize(Vec3Cross(b - a, c - a));
    return PlaneFromPointNormal(a, n);
}

// To move the plane z = 0 by 5 along z, the inverse transpose carries -5 in _34, and (0, 0, 1, 0)
// becomes (0, 0, 1, -5).
Plane PlaneTransform(const Plane& p, const Matrix& m) {
    Vec4 v = Vec4Transform(Vec4(p.a, p.b, p.c, p.d), m);
    return {v.x, v.y, v.z, v.w};
}

// Works on the endless line, so the hit may lie outside a..b. The plane need not be normalised, as
// its scale cancels in t. For z = 5 with a at z = 0 and b at z = 10, t = 5 / 10.
bool PlaneIntersectLine(Vec3* out, const Plane& p, const Vec3& a, const Vec3& b) {
    Vec3 dir = b - a;
    float dot = PlaneDotNormal(p, dir);
    if (dot == 0.0f) return false;
    float t = -PlaneDotCoord(p, a) / dot;
    *out = a + dir * t;
    return true;
}

// Hits from either side count, since the sign of det is not tested. u and v are the weights of p1
// and p2, and dist is in multiples of rayDir's length. The outputs may be null and are written on
// a hit alone.
bool IntersectTri(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& rayPos, const Vec3& rayDir, float* u,
                  float* v, float* dist) {
    Vec3 e1 = p1 - p0, e2 = p2 - p0;
    Vec3 pv = Vec3Cross(rayDir, e2);
    float det = Vec3Dot(e1, pv);
    // Near zero when the ray runs parallel to the triangle or the triangle has no area. The limit
    // is absolute, so it also depends on the sizes of the triangle and rayDir.
    if (std::fabs(det) < 1e-12f) return false;
    float inv = 1.0f / det;
    Vec3 tv = rayPos - p0;
    float uu = Vec3Dot(tv, pv) * inv;
    if (uu < 0.0f || uu > 1.0f) return false;
    Vec3 qv = Vec3Cross(tv, e1);
    float vv = Vec3Dot(rayDir, qv) * inv;
    if (vv < 0.0f || uu + vv > 1.0f) return false;
    float t = Vec3Dot(e2, qv) * inv;
    // The triangle's plane is met behind the ray's start.
    if (t < 0.0f) return false;
    if (u) *u = uu;
    if (v) *v = vv;
    if (dist) *dist = t;
    return true;
}

}  // namespace pm
