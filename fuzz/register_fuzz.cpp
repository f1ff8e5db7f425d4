// The model register: JSON of any shape, read as the program reads it at
// start, then every field the program uses asked for.

#include <cstdint>

#include "analysis_core.h"
#include "contract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& base = fuzz::scratch();
    fuzz::put(base / "ch12_model_work" / "model_register.json", fuzz::text_of(data, size));
    analysis_core::testing::reset(base);
    const std::vector<analysis_core::ModelEntry>* models = nullptr;
    if (!fuzz::contract([&] { models = &analysis_core::MODELS(); })) return 0;
    for (const analysis_core::ModelEntry& e : *models) {
        fuzz::require(analysis_core::entry(e.code()).code() == e.code(), "a code that looks up another entry");
        fuzz::contract([&] { (void)e.id(); });
        fuzz::contract([&] { (void)e.sha256_obj(); });
        fuzz::contract([&] { (void)e.caution(); });
        fuzz::contract([&] { (void)e.withers_target_m(); });
        fuzz::contract([&] {
            const std::filesystem::path p = analysis_core::mesh_file(e);
            // The mesh path stays inside the program folder.
            const std::filesystem::path rel = p.lexically_relative(analysis_core::BASE());
            fuzz::require(!rel.empty() && *rel.begin() != "..", "a mesh path outside the program folder");
        });
        (void)e.result_template();
    }
    return 0;
}
