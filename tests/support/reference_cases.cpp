/*
 * Finds the shared reference cases and turns their JSON solutions into plain vectors. Both readers
 * go through parseFile for the text and numbers for each array, and check for the top-level
 * sections before indexing into the document. Unreadable files, parse errors and absent arrays end
 * in std::runtime_error, while a missing directory is reported as an empty string so that a caller
 * can tell it apart.
 */
#include "support/reference_cases.h"

#include "support/source_dir.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace ondrix::test {

namespace {

// stat follows symbolic links, so a link to a directory counts; a path that cannot be queried
// gives false.
bool isDir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The object test comes first because HasMember may be called on objects alone. An empty array is
// accepted and gives an empty vector; scale converts units, such as degrees to radians.
RealVector numbers(const rapidjson::Value& parent, const char* key, double scale) {
    if (!parent.IsObject() || !parent.HasMember(key) || !parent[key].IsArray()) {
        throw std::runtime_error(std::string("reference solution lacks ") + key);
    }
    const auto& a = parent[key];
    RealVector out(a.Size());
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
        out(i) = a[i].GetDouble() * scale;
    }
    return out;
}

// A syntax error does not throw here: it stays recorded in doc, and the callers test
// HasParseError. Parse copies the strings it keeps, so the local text buffer may go away on
// return.
void parseFile(const std::string& json_path, rapidjson::Document& doc) {
    std::ifstream in(json_path);
    if (!in) {
        throw std::runtime_error("cannot read " + json_path);
    }
    std::stringstream text;
    text << in.rdbuf();
    doc.Parse(text.str().c_str());
}

} // namespace

std::string referenceCasesDir() {
    const std::string shared = sharedDataDir();
    // The name is appended without a separator, so a non-empty sharedDataDir() has to end in one.
    const std::string dir = shared + "reference-cases";
    return !shared.empty() && isDir(dir) ? dir : std::string();
}

ReferenceSolution readReferenceSolution(const std::string& json_path) {
    rapidjson::Document doc;
    parseFile(json_path, doc);
    // The parse error is tested first, so that HasMember is not reached on a document that failed
    // to parse.
    if (doc.HasParseError() || !doc.HasMember("ac") || !doc.HasMember("dc")) {
        throw std::runtime_error("not a reference solution: " + json_path);
    }
    // Pi over 180: an angle of -10 degrees is stored as about -0.1745 rad.
    const double deg = std::acos(-1.0) / 180.0;
    if (!doc.HasMember("bus")) {
        throw std::runtime_error("reference solution lacks bus: " + json_path);
    }
    ReferenceSolution out;
    out.vm = numbers(doc["ac"], "vm_pu", 1.0);
    out.va = numbers(doc["ac"], "va_deg", deg);
    out.dc_va = numbers(doc["dc"], "va_deg", deg);
    out.bus_number = numbers(doc["bus"], "number", 1.0);
    // The branch section is optional here, and without it the five branch vectors stay empty. Once
    // it is present, all five arrays are required, including the two in the ac section.
    if (doc.HasMember("branch")) {
        out.branch_from = numbers(doc["branch"], "from", 1.0);
        out.branch_to = numbers(doc["branch"], "to", 1.0);
        out.branch_is_transformer = numbers(doc["branch"], "is_transformer", 1.0);
        out.pf_mw = numbers(doc["ac"], "pf_mw", 1.0);
        out.pt_mw = numbers(doc["ac"], "pt_mw", 1.0);
    }
    return out;
}

ReferenceBranchFlows readReferenceBranchFlows(const std::string& json_path) {
    rapidjson::Document doc;
    parseFile(json_path, doc);
    if (doc.HasParseError() || !doc.HasMember("ac") || !doc.HasMember("branch") || !doc.HasMember("bus")) {
        throw std::runtime_error("not a reference solution with branch flows: " + json_path);
    }
    ReferenceBranchFlows flows;
    flows.from = numbers(doc["branch"], "from", 1.0);
    flows.to = numbers(doc["branch"], "to", 1.0);
    flows.pf = numbers(doc["ac"], "pf_mw", 1.0);
    flows.qf = numbers(doc["ac"], "qf_mvar", 1.0);
    flows.pt = numbers(doc["ac"], "pt_mw", 1.0);
    flows.qt = numbers(doc["ac"], "qt_mvar", 1.0);
    const RealVector number = numbers(doc["bus"], "number", 1.0);
    const RealVector type = numbers(doc["bus"], "type", 1.0);
    // Takes the first bus of type 3 and stores its bus number, not its position. If none is found,
    // slack_bus keeps its default of -1. The bound covers both arrays, as their lengths are not
    // checked against each other.
    for (arma::uword i = 0; i < type.n_elem && i < number.n_elem; ++i) {
        if (type(i) == 3.0) {
            flows.slack_bus = number(i);
            break;
        }
    }
    return flows;
}

} // namespace ondrix::test
