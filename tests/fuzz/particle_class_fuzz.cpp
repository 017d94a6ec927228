// A particle class file's keys from any bytes: the loader repairs or reports
// what it reads and never reads past what it was given.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>

#include "render/particle_class.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size)) return 0;
    pugi::xml_node root = doc.child("GravikParticles");
    if (!root) return 0;
    // Without a resource manager no texture loads: a named rolling mask refuses the class.
    gravik::PARTICLE_CLASS particleClass("fuzzed", nullptr);
    if (gravik::ReadParticleClass(root, particleClass)) {
        gravik::PARTICLE_MATERIAL material(&particleClass, "Quagmor/Particles");
        gravik::SHADER_DEFINES defines;
        material.AddShaderDefines(material.m_Flags, defines);
        particleClass.m_Color.Evaluate(0.5f);
    }
    return 0;
}
