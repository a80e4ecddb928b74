/*
 * Builds a grid from a .raw file in stages: the path is checked, the bytes are read into one
 * string, the string is parsed into a model, and the model's devices are added to a grid kind by
 * kind. A stage that fails before there is a model ends without a grid. The last stage stands on
 * its own, so a model that is already in memory can be turned into a grid too.
 */
#include "io/psse_reader.h"

#include "io/input_file.h"
#include "io/psse_conversion.h"

#include <fstream>
#include <iterator>

namespace ondrix {

MultiCircuit psseToMultiCircuit(const PsseModel& model, std::uint64_t nt, const std::string& name, Logger& logger) {
    PsseGridDevices d = psseToDevices(model, nt, logger);
    // The conversion has to run first, because the grid takes its power base from the result.
    MultiCircuit grid(nt, name, d.Sbase, 50.0, "");
    for (auto& x : d.areas)
        grid.add_area(x);
    for (auto& x : d.zones)
        grid.add_zone(x);
    for (auto& x : d.buses)
        grid.add_bus(x);
    // Star buses after the file's buses, so that those keep their positions.
    for (auto& x : d.transformers3w)
        grid.add_bus(x->bus0);
    for (auto& x : d.loads)
        grid.add_load(x);
    for (auto& x : d.generators)
        grid.add_generator(x);
    for (auto& x : d.shunts)
        grid.add_shunt(x);
    for (auto& x : d.controllable_shunts)
        grid.add_controllable_shunt(x);
    for (auto& x : d.transformers)
        grid.add_transformer(x);
    // The star buses are in the grid by now. Each winding goes in by its own call, ahead of its
    // transformer.
    for (auto& x : d.transformers3w) {
        grid.add_winding(x->winding1);
        grid.add_winding(x->winding2);
        grid.add_winding(x->winding3);
        grid.add_transformer_3w(x);
    }
    for (auto& x : d.lines)
        grid.add_line(x);
    for (auto& x : d.switches)
        grid.add_switch(x);
    for (auto& x : d.hvdc_lines)
        grid.add_hvdc_line(x);
    for (auto& x : d.upfcs)
        grid.add_upfc(x);
    return grid;
}

std::optional<MultiCircuit> readPsseRaw(const std::string& file_name, Logger& logger) {
    if (!checkInputFile(file_name, logger))
        return std::nullopt;
    // Binary mode hands the parser the line ends as they are stored.
    std::ifstream in(file_name, std::ios::binary);
    if (!in) {
        logger.add_error("File cannot be read", file_name);
        return std::nullopt;
    }
    // Read once into one buffer: every record line is then a view into it.
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure& e) {
        // The stream's own failure (an I/O error midway) is this file's fault, not the caller's.
        logger.add_error("File cannot be read", file_name, e.what());
        return std::nullopt;
    }
    const std::optional<PsseModel> model = parsePsseRaw(text, logger);
    if (!model)
        return std::nullopt;
    // Either separator ends the directory part, and the extension stays: cases/north.raw gives
    // north.raw.
    const size_t cut = file_name.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? file_name : file_name.substr(cut + 1);
    return psseToMultiCircuit(*model, 1, name, logger);
}

} // namespace ondrix
