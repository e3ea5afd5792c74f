// spinsys.cpp --
//
//     Reading the spin-system table (JSON, through nlohmann::json).

#include "spinsys.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "file_io.h"

namespace quen {

namespace {

// Takes the text by value and lowers a copy; each char goes through unsigned char because
// std::tolower is undefined for negative values, which bytes above 127 become where char is
// signed.
std::string LowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// ReadGroup --
//     One group object; throws std::runtime_error with a message.
SpinGroup ReadGroup(const nlohmann::json& object, const std::string& where) {
    SpinGroup group;
    // "label" is optional and defaults to the empty string, while "shifts_ppm", "multiplicity" and
    // "j_hz" go through at(), which throws when the key is absent; ParseSpinTable catches that
    // throw.
    group.label = object.value("label", std::string());
    const auto& shifts = object.at("shifts_ppm");
    const auto& multiplicity = object.at("multiplicity");
    // One message covers four cases: either list is not an array, the lengths differ, or both are
    // empty.
    if (!shifts.is_array() || !multiplicity.is_array() || shifts.size() != multiplicity.size() ||
        shifts.empty()) {
        throw std::runtime_error(where + ": shifts_ppm and multiplicity differ in length");
    }
    // Sums the multiplicities; for example, [3, 2, 2] gives 7 protons for the group.
    int protons = 0;
    for (std::size_t i = 0; i < shifts.size(); ++i) {
        // get<double> and get<int> throw when an element is not a number, so a malformed entry
        // fails the whole table.
        group.ppm.push_back(shifts[i].get<double>());
        const int count = multiplicity[i].get<int>();
        // Each site holds from 1 to kMaxSpinsPerGroup equivalent spins.
        if (count < 1 || count > kMaxSpinsPerGroup) {
            throw std::runtime_error(where + ": bad multiplicity");
        }
        group.multiplicity.push_back(count);
        protons += count;
    }
    // Each coupling is [i, j, J]: i and j are 0-based positions in shifts_ppm, and J is in Hz.
    for (const auto& entry : object.at("j_hz")) {
        if (!entry.is_array() || entry.size() != 3) {
            throw std::runtime_error(where + ": a coupling is not [i, j, J]");
        }
        Coupling coupling{entry[0].get<int>(), entry[1].get<int>(), entry[2].get<double>()};
        // With three sites, [0, 2, 7.2] passes, while [1, 3, 7.0] (out of range) and [1, 1, 7.0]
        // (a site coupled to itself) both throw.
        const int sites = static_cast<int>(group.ppm.size());
        if (coupling.first < 0 || coupling.second < 0 || coupling.first >= sites ||
            coupling.second >= sites || coupling.first == coupling.second) {
            throw std::runtime_error(where + ": coupling site index out of range");
        }
        group.couplings.push_back(coupling);
    }
    // The total limit applies only to groups that have couplings; an uncoupled group of any size
    // passes, since each of its sites was checked alone.
    if (!group.couplings.empty() && protons > kMaxSpinsPerGroup) {
        throw std::runtime_error(where + ": coupled group too large to simulate");
    }
    // A missing "weight" counts as 1.0.
    group.weight = object.value("weight", 1.0);
    return group;
}

}  // namespace

// A case-insensitive linear search that returns the first match, as a pointer into metabolites;
// the pointer stays valid only while that vector is left unchanged.
const MetaboliteSpins* SpinTable::Find(const std::string& key) const {
    const std::string wanted = LowerCase(key);
    for (const MetaboliteSpins& metabolite : metabolites) {
        if (LowerCase(metabolite.key) == wanted) {
            return &metabolite;
        }
    }
    return nullptr;
}

bool ParseSpinTable(const std::string& text, SpinTable& table, std::string& error) {
    // The table is cleared first, so nothing from an earlier parse remains; after a failure it may
    // still hold the metabolites read before the error.
    table = SpinTable();
    try {
        const nlohmann::json root = nlohmann::json::parse(text);
        // items() walks the object's keys; nlohmann::json stores objects in a std::map, so the
        // metabolites come out sorted by key, not in file order.
        for (const auto& [key, value] : root.at("metabolites").items()) {
            MetaboliteSpins metabolite;
            metabolite.key = key;
            // The display name defaults to the key, and the proton count defaults to 0.0.
            metabolite.name = value.value("name", key);
            metabolite.protons = value.value("protons", 0.0);
            for (const auto& group : value.at("groups")) {
                // The prefix names the metabolite in any error, for example "metabolite NAA: bad
                // multiplicity".
                metabolite.groups.push_back(ReadGroup(group, "metabolite " + key));
            }
            table.metabolites.push_back(std::move(metabolite));
        }
        // The macromolecule list is optional, but each entry in it must have label, ppm,
        // fwhm_hz_at_3t and relative_amplitude.
        if (root.contains("macromolecules")) {
            for (const auto& value : root.at("macromolecules")) {
                BroadComponent component;
                component.label = value.at("label").get<std::string>();
                component.kind = value.value("kind", std::string("macromolecule"));
                component.ppm = value.at("ppm").get<double>();
                const auto& width = value.at("fwhm_hz_at_3t");
                // The width key must be present, but it may be null; null is stored as -1.0.
                component.fwhmHzAt3T = width.is_null() ? -1.0 : width.get<double>();
                component.area = value.at("relative_amplitude").get<double>();
                table.broad.push_back(component);
            }
        }
    } catch (const std::exception& failure) {
        error = std::string("spin-system table: ") + failure.what();
        return false;
    }
    // Text that parses but lists no metabolites, such as {"metabolites": {}}, is still rejected.
    if (table.metabolites.empty()) {
        error = "spin-system table: no metabolites";
        return false;
    }
    return true;
}

bool ReadSpinTable(const std::string& path, SpinTable& table, std::string& error) {
    std::string text;
    std::string why;
    if (!ReadFileBytes(path, kMaxParameterBytes, true, text, why)) {
        error = "cannot read spin-system table " + path + ": " + why;
        return false;
    }
    if (!ParseSpinTable(text, table, error)) {
        // The path is put in front of the parser's message, giving for example "PATH: spin-system
        // table: no metabolites".
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace quen
