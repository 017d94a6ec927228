// Vector, matrix, plane and quaternion maths with the game's
// conventions: row vectors (v * M), translation in row 4,
// left-handed views and projections with clip depth 0..1, zero-safe
// normalisation. Layouts are plain floats so arrays of these types can be
// handed to vertex buffers and shader constants as they lie in memory.
#pragma once

#include <cmath>
#include <cstdint>

namespace pm {

constexpr float kPi = 3.141592654f;
// Rounds to the largest finite float, not to infinity.
constexpr float kFloatMax = 3.4028235e38f;

// The rotation and projection builders below take radians, so angles in degrees must pass through
// here first.
inline float ToRadian(float degree) { return degree * (kPi / 180.0f); }
inline float ToDegree(float radian) { return radian * (180.0f / kPi); }

// The conversion to float* also makes v[0] and v[1] work, which relies on the members staying
// consecutive floats.
struct Vec2 {
    float x = 0, y = 0;
    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
    // Explicit, so that a bare pointer does not silently turn into a vector; f must point at two
    // floats.
    explicit Vec2(const float* f) : x(f[0]), y(f[1]) {}
    operator float*() { return &x; }
    operator const float*() const { return &x; }
    Vec2& operator+=(const Vec2& v) { x += v.x; y += v.y; return *this; }
    Vec2& operator-=(const Vec2& v) { x -= v.x; y -= v.y; return *this; }
    Vec2& operator*=(float f) { x *= f; y *= f; return *this; }
    // Multiplies by the reciprocal, which can differ from a true division in the last bit. f must
    // not be zero: 0 times infinity would make zero components NaN.
    Vec2& operator/=(float f) { float r = 1.0f / f; x *= r; y *= r; return *this; }
    Vec2 operator+() const { return *this; }
    Vec2 operator-() const { return {-x, -y}; }
    Vec2 operator+(const Vec2& v) const { return {x + v.x, y + v.y}; }
    Vec2 operator-(const Vec2& v) const { return {x - v.x, y - v.y}; }
    Vec2 operator*(float f) const { return {x * f, y * f}; }
    Vec2 operator/(float f) const { float r = 1.0f / f; return {x * r, y * r}; }
    // Exact comparison without tolerance; 0.0 equals -0.0, and a NaN component makes the vectors
    // unequal.
    bool operator==(const Vec2& v) const { return x == v.x && y == v.y; }
    bool operator!=(const Vec2& v) const { return !(*this == v); }
};
inline Vec2 operator*(float f, const Vec2& v) { return v * f; }

// Matrix::Row3 looks at the first three floats of a matrix row as this type, so it must hold
// exactly x, y, z in that order and nothing else.
struct Vec3 {
    float x = 0, y = 0, z = 0;
    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    explicit Vec3(const float* f) : x(f[0]), y(f[1]), z(f[2]) {}
    operator float*() { return &x; }
    operator const float*() const { return &x; }
    Vec3& operator+=(const Vec3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vec3& operator-=(const Vec3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    Vec3& operator*=(float f) { x *= f; y *= f; z *= f; return *this; }
    Vec3& operator/=(float f) { float r = 1.0f / f; x *= r; y *= r; z *= r; return *this; }
    Vec3 operator+() const { return *this; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3 operator+(const Vec3& v) const { return {x + v.x, y + v.y, z + v.z}; }
    Vec3 operator-(const Vec3& v) const { return {x - v.x, y - v.y, z - v.z}; }
    Vec3 operator*(float f) const { return {x * f, y * f, z * f}; }
    // One division shared by the three components; the divisor must not be zero.
    Vec3 operator/(float f) const { float r = 1.0f / f; return {x * r, y * r, z * r}; }
    bool operator==(const Vec3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const Vec3& v) const { return !(*this == v); }
};
inline Vec3 operator*(float f, const Vec3& v) { return v * f; }

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    constexpr Vec4() = default;
    constexpr Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // Use w_ = 1 for a point, which translation moves, and 0 for a direction, which it does not.
    constexpr Vec4(const Vec3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
    explicit Vec4(const float* f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
    operator float*() { return &x; }
    operator const float*() const { return &x; }
    Vec4& operator+=(const Vec4& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
    Vec4& operator-=(const Vec4& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
    Vec4& operator*=(float f) { x *= f; y *= f; z *= f; w *= f; return *this; }
    // Scales w along with the rest, so this is not the perspective divide to x, y, z.
    Vec4& operator/=(float f) { float r = 1.0f / f; x *= r; y *= r; z *= r; w *= r; return *this; }
    Vec4 operator+() const { return *this; }
    Vec4 operator-() const { return {-x, -y, -z, -w}; }
    Vec4 operator+(const Vec4& v) const { return {x + v.x, y + v.y, z + v.z, w + v.w}; }
    Vec4 operator-(const Vec4& v) const { return {x - v.x, y - v.y, z - v.z, w - v.w}; }
    Vec4 operator*(float f) const { return {x * f, y * f, z * f, w * f}; }
    Vec4 operator/(float f) const { float r = 1.0f / f; return {x * r, y * r, z * r, w * r}; }
    bool operator==(const Vec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const Vec4& v) const { return !(*this == v); }
};
inline Vec4 operator*(float f, const Vec4& v) { return v * f; }

// Floating-point colour, r g b a in memory.
struct Color {
    // The default is black with zero alpha, so a colour meant to be opaque must set a.
    float r = 0, g = 0, b = 0, a = 0;
    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
    // Reads r, g, b, a in that order, not the order of the packed form.
    explicit Color(const float* f) : r(f[0]), g(f[1]), b(f[2]), a(f[3]) {}
    // From a packed ARGB colour (blue in the low byte).
    explicit Color(uint32_t argb)
        : r(((argb >> 16) & 0xff) / 255.0f), g(((argb >> 8) & 0xff) / 255.0f),
          b((argb & 0xff) / 255.0f), a(((argb >> 24) & 0xff) / 255.0f) {}
    // Gives the floats as r, g, b, a, so index 3 is alpha.
    operator float*() { return &r; }
    operator const float*() const { return &r; }
    // Packed ARGB, each channel clamped and rounded.
    uint32_t ToArgb() const;
    // Sums are not clamped and include alpha; 0.75 + 0.75 stays 1.5 until ToArgb limits it to 255.
    Color operator+(const Color& c) const { return {r + c.r, g + c.g, b + c.b, a + c.a}; }
    Color operator-(const Color& c) const { return {r - c.r, g - c.g, b - c.b, a - c.a}; }
    // Scales alpha too, so fading the colour parts alone means restoring a afterwards.
    Color operator*(float f) const { return {r * f, g * f, b * f, a * f}; }
    bool operator==(const Color& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const Color& c) const { return !(*this == c); }
};

// Extra high bits are cut off, not saturated: 256 becomes 0. ColorArgb(255, 1, 2, 3) gives
// 0xff010203.
constexpr uint32_t ColorArgb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return ((a & 0xff) << 24) | ((r & 0xff) << 16) | ((g & 0xff) << 8) | (b & 0xff);
}
constexpr uint32_t ColorXrgb(uint32_t r, uint32_t g, uint32_t b) { return ColorArgb(0xff, r, g, b); }

// Rotation with the scalar part w last; the default is the identity rotation. There is no
// operator*: rotations are combined with QuatMultiply, whose argument order is the order of
// application.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
    constexpr Quat() = default;
    constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    operator float*() { return &x; }
    operator const float*() const { return &x; }
    // Compares components, so q and -q are unequal although they stand for the same rotation.
    bool operator==(const Quat& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
    bool operator!=(const Quat& q) const { return !(*this == q); }
};

// a*x + b*y + c*z + d = signed distance of a point.
struct Plane {
    // The result is a true distance just when (a, b, c) has unit length. The default plane has no
    // normal and gives 0 for any finite point.
    float a = 0, b = 0, c = 0, d = 0;
    constexpr Plane() = default;
    constexpr Plane(float a_, float b_, float c_, float d_) : a(a_), b(b_), c(c_), d(d_) {}
    operator float*() { return &a; }
    operator const float*() const { return &a; }
    // Planes that differ by a common factor describe the same points but compare unequal.
    bool operator==(const Plane& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
};

// Row-major 4x4, row vectors: p' = p * M. Translation lives in _41.._43.
struct Matrix {
    // Both views share the same sixteen floats: m[r][c] is the element named with r + 1 and c + 1,
    // so m[3][0] is _41.
    union {
        struct {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        float m[4][4];
    };
    // Starts as the zero matrix, not the identity; use MatrixIdentity where a neutral transform is
    // wanted.
    Matrix() : m{} {}
    // Arguments come row by row, so the translation is in the 13th to 15th.
    Matrix(float a11, float a12, float a13, float a14, float a21, float a22, float a23, float a24,
           float a31, float a32, float a33, float a34, float a41, float a42, float a43, float a44)
        : _11(a11), _12(a12), _13(a13), _14(a14), _21(a21), _22(a22), _23(a23), _24(a24),
          _31(a31), _32(a32), _33(a33), _34(a34), _41(a41), _42(a42), _43(a43), _44(a44) {}
    explicit Matrix(const float* f);
    // Indices count from 0 and are not checked.
    float& operator()(int row, int col) { return m[row][col]; }
    float operator()(int row, int col) const { return m[row][col]; }
    // Sixteen floats in row order; a consumer that expects columns first needs MatrixTranspose
    // before this.
    operator float*() { return &_11; }
    operator const float*() const { return &_11; }
    // The left matrix applies first: world * view * proj takes a point from object space to clip
    // space.
    Matrix operator*(const Matrix& b) const;
    // Appends b, so its effect comes after what the matrix already does.
    Matrix& operator*=(const Matrix& b) { return *this = *this * b; }
    bool operator==(const Matrix& b) const;
    bool operator!=(const Matrix& b) const { return !(*this == b); }

    static Matrix Identity();
    // Row access as vectors (row 0..3).
    Vec3& Row3(int r) { return *reinterpret_cast<Vec3*>(m[r]); }
    // Covers three of the row's four floats; the last column is out of reach. Row 3 is the
    // translation. The reference points into this matrix and must not outlive it.
    const Vec3& Row3(int r) const { return *reinterpret_cast<const Vec3*>(m[r]); }
};

// Row3 and the copy from sixteen floats depend on these sizes; padding or an extra member stops
// the build here.
static_assert(sizeof(Vec3) == 12 && sizeof(Vec4) == 16 && sizeof(Matrix) == 64, "plain layouts");

// ---- scalar-vector helpers
inline float Vec2Dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }
// Saves the square root where lengths are merely compared with each other.
inline float Vec2LengthSq(const Vec2& v) { return Vec2Dot(v, v); }
inline float Vec2Length(const Vec2& v) { return std::sqrt(Vec2LengthSq(v)); }
Vec2 Vec2Normalize(const Vec2& v);
// s is not clamped: 0 gives a, 1 gives b up to rounding, and values outside 0..1 extend the line
// beyond the ends.
inline Vec2 Vec2Lerp(const Vec2& a, const Vec2& b, float s) { return a + (b - a) * s; }
// f weighs v2, g weighs v3 and v1 gets the rest, 1 - f - g. The point is inside the triangle while
// f and g are not negative and add up to at most 1.
inline Vec2 Vec2BaryCentric(const Vec2& v1, const Vec2& v2, const Vec2& v3, float f, float g) {
    return v1 + (v2 - v1) * f + (v3 - v1) * g;
}
// Positive when b lies counterclockwise from a with y up, as for (1, 0) and (0, 1), which give 1.
// Zero means they are parallel or one is zero.
inline float Vec2CCW(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }
Vec4 Vec2Transform(const Vec2& v, const Matrix& m);
Vec2 Vec2TransformCoord(const Vec2& v, const Matrix& m);

inline float Vec3Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Order matters: swapping a and b negates the result. (1, 0, 0) x (0, 1, 0) is (0, 0, 1), and
// parallel vectors give zero.
inline Vec3 Vec3Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Vec3LengthSq(const Vec3& v) { return Vec3Dot(v, v); }
inline float Vec3Length(const Vec3& v) { return std::sqrt(Vec3LengthSq(v)); }
// A zero vector normalises to zero.
Vec3 Vec3Normalize(const Vec3& v);
inline Vec3 Vec3Lerp(const Vec3& a, const Vec3& b, float s) { return a + (b - a) * s; }
// Works per component, so the result need not be either input: (1, 5, 0) and (2, 3, 0) give (1, 3,
// 0). Repeating it over a set of points gives the low corner of their box.
inline Vec3 Vec3Minimize(const Vec3& a, const Vec3& b) {
    return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}
// Counterpart of Vec3Minimize, for the high corner.
inline Vec3 Vec3Maximize(const Vec3& a, const Vec3& b) {
    return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}
inline Vec3 Vec3Scale(const Vec3& v, float s) { return v * s; }
// Just the stretch between p1 and p2 is traced as s runs from 0 to 1; chained segments move on by
// one point.
Vec3 Vec3CatmullRom(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, float s);
// Arguments alternate point and tangent: start, its tangent, end, its tangent.
Vec3 Vec3Hermite(const Vec3& p1, const Vec3& t1, const Vec3& p2, const Vec3& t2, float s);
// With the triangle's corners in the same order, the u and v of IntersectTri as f and g give the
// hit point.
inline Vec3 Vec3BaryCentric(const Vec3& v1, const Vec3& v2, const Vec3& v3, float f, float g) {
    return v1 + (v2 - v1) * f + (v3 - v1) * g;
}
// (x, y, z, 1) * M
Vec4 Vec3Transform(const Vec3& v, const Matrix& m);
// (x, y, z, 1) * M, divided by w
Vec3 Vec3TransformCoord(const Vec3& v, const Matrix& m);
// (x, y, z, 0) * M
Vec3 Vec3TransformNormal(const Vec3& v, const Matrix& m);
// Object space to viewport pixels; viewport given as x, y, width, height, minZ, maxZ.
struct Viewport {
    // In pixels; x and y are the top left corner, which clip (-1, 1) maps to.
    uint32_t x = 0, y = 0, width = 0, height = 0;
    // The default range passes clip depth 0..1 through unchanged.
    float minZ = 0, maxZ = 1;
};
// The matrices are passed in the reverse of the order in which they apply. The point must not end
// up with a w of zero, as points in the camera's own plane do under a perspective projection.
Vec3 Vec3Project(const Vec3& v, const Viewport& vp, const Matrix& proj, const Matrix& view, const Matrix& world);
// v.z is a depth in minZ..maxZ; unprojecting one pixel at both limits gives two points on its view
// ray.
Vec3 Vec3Unproject(const Vec3& v, const Viewport& vp, const Matrix& proj, const Matrix& view, const Matrix& world);

inline float Vec4Dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float Vec4Length(const Vec4& v) { return std::sqrt(Vec4Dot(v, v)); }
Vec4 Vec4Normalize(const Vec4& v);
inline Vec4 Vec4Lerp(const Vec4& a, const Vec4& b, float s) { return a + (b - a) * s; }
// Takes w from the vector instead of assuming 1, and does not divide by the resulting w.
Vec4 Vec4Transform(const Vec4& v, const Matrix& m);

inline Color ColorLerp(const Color& a, const Color& b, float s) { return a + (b - a) * s; }
// Opaque white leaves the other colour unchanged; alpha is multiplied as well.
inline Color ColorModulate(const Color& a, const Color& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// ---- matrices
Matrix MatrixIdentity();
bool MatrixIsIdentity(const Matrix& m);
Matrix MatrixMultiply(const Matrix& a, const Matrix& b);
Matrix MatrixTranspose(const Matrix& m);
// Negative for a transform that mirrors, zero for one that flattens space.
float MatrixDeterminant(const Matrix& m);
// Returns false (and leaves out untouched) for a singular matrix.
bool MatrixInverse(Matrix* out, float* determinant, const Matrix& m);
Matrix MatrixInverse(const Matrix& m);  // identity when singular
Matrix MatrixTranslation(float x, float y, float z);
Matrix MatrixScaling(float x, float y, float z);
Matrix MatrixRotationX(float angle);
Matrix MatrixRotationY(float angle);
Matrix MatrixRotationZ(float angle);
Matrix MatrixRotationAxis(const Vec3& axis, float angle);
// Roll about z, then pitch about x, then yaw about y.
Matrix MatrixRotationYawPitchRoll(float yaw, float pitch, float roll);
// Normalise q first if it may have drifted from unit length, or the matrix will also distort.
Matrix MatrixRotationQuaternion(const Quat& q);
Matrix MatrixLookAtLH(const Vec3& eye, const Vec3& at, const Vec3& up);
// fovY is the full vertical angle and aspect is width over height. zn must be greater than 0, or
// the depth of the near plane degenerates.
Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zn, float zf);
Matrix MatrixPerspectiveLH(float w, float h, float zn, float zf);
// The four edges are positions on the near plane, in view space.
Matrix MatrixPerspectiveOffCenterLH(float l, float r, float b, float t, float zn, float zf);
Matrix MatrixOrthoLH(float w, float h, float zn, float zf);
Matrix MatrixOrthoOffCenterLH(float l, float r, float b, float t, float zn, float zf);
// Scale, rotation and translation of an affine matrix; false when a scale is zero.
bool MatrixDecompose(Vec3* scale, Quat* rotation, Vec3* translation, const Matrix& m);
// Scaling * rotation about a centre * translation.
Matrix MatrixAffineTransformation(float scaling, const Vec3* rotationCenter, const Quat* rotation,
                                  const Vec3* translation);

// ---- quaternions
inline Quat QuatIdentity() { return {0, 0, 0, 1}; }
inline float QuatDot(const Quat& a, const Quat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float QuatLength(const Quat& q) { return std::sqrt(QuatDot(q, q)); }
Quat QuatNormalize(const Quat& q);
// Equals the inverse for a unit quaternion; for other lengths use QuatInverse.
inline Quat QuatConjugate(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }
Quat QuatInverse(const Quat& q);
// Rotation a followed by rotation b.
Quat QuatMultiply(const Quat& a, const Quat& b);
Quat QuatRotationAxis(const Vec3& axis, float angle);
// Scale must be taken out beforehand, as MatrixDecompose does by dividing the rows.
Quat QuatRotationMatrix(const Matrix& m);
Quat QuatRotationYawPitchRoll(float yaw, float pitch, float roll);
// Both inputs should have unit length. At t = 1 the result may be -b, which is the same rotation
// as b.
Quat QuatSlerp(const Quat& a, const Quat& b, float t);
void QuatToAxisAngle(const Quat& q, Vec3* axis, float* angle);

// ---- planes
inline float PlaneDot(const Plane& p, const Vec4& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d * v.w; }
// Positive on the side the normal points to, negative behind the plane.
inline float PlaneDotCoord(const Plane& p, const Vec3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }
// Leaves out d, so it suits directions: zero means v runs parallel to the plane.
inline float PlaneDotNormal(const Plane& p, const Vec3& v) { return p.a * v.x + p.b * v.y + p.c * v.z; }
// Divides by the normal's length; a zero normal gives the zero plane.
Plane PlaneNormalize(const Plane& p);
// The normal is used as given; pass a unit vector if PlaneDotCoord is to return distances.
Plane PlaneFromPointNormal(const Vec3& point, const Vec3& normal);
Plane PlaneFromPoints(const Vec3& a, const Vec3& b, const Vec3& c);
// Plane transformed by a matrix that is the inverse transpose of the point transform.
Plane PlaneTransform(const Plane& p, const Matrix& inverseTranspose);
// Point where the line through a and b meets the plane; false when parallel.
bool PlaneIntersectLine(Vec3* out, const Plane& p, const Vec3& a, const Vec3& b);

// Ray against triangle (Moller-Trumbore): hit distance along dir and barycentrics.
bool IntersectTri(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& rayPos, const Vec3& rayDir,
                  float* u, float* v, float* dist);

}  // namespace pm
