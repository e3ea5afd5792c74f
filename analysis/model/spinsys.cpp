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

// Lowers each byte on its own. The cast to unsigned char keeps bytes above 127 from reaching
// std::tolower as negative values, for which its behaviour is undefined.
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
    group.label = object.value("label", std::string());
    // `at` throws when a field is missing. ParseSpinTable catches that as a std::exception and
    // reports it, just like the runtime_errors thrown here.
    const auto& shifts = object.at("shifts_ppm");
    const auto& multiplicity = object.at("multiplicity");
    // A group must have at least one site, and every site needs both a shift and a multiplicity.
    if (!shifts.is_array() || !multiplicity.is_array() || shifts.size() != multiplicity.size() ||
        shifts.empty()) {
        throw std::runtime_error(where + ": shifts_ppm and multiplicity differ in length");
    }
    int protons = 0;
    // Counts the group's protons: each site adds its multiplicity, which must lie between 1 and
    // kMaxSpinsPerGroup.
    for (std::size_t i = 0; i < shifts.size(); ++i) {
        group.ppm.push_back(shifts[i].get<double>());
        const int count = multiplicity[i].get<int>();
        if (count < 1 || count > kMaxSpinsPerGroup) {
            throw std::runtime_error(where + ": bad multiplicity");
        }
        group.multiplicity.push_back(count);
        protons += count;
    }
    // The "j_hz" field is required, but it may be an empty array, which makes the group uncoupled.
    for (const auto& entry : object.at("j_hz")) {
        if (!entry.is_array() || entry.size() != 3) {
            throw std::runtime_error(where + ": a coupling is not [i, j, J]");
        }
        Coupling coupling{entry[0].get<int>(), entry[1].get<int>(), entry[2].get<double>()};
        const int sites = static_cast<int>(group.ppm.size());
        // Site indices are 0-based and must differ, so a site cannot couple to itself.
        if (coupling.first < 0 || coupling.second < 0 || coupling.first >= sites ||
            coupling.second >= sites || coupling.first == coupling.second) {
            throw std::runtime_error(where + ": coupling site index out of range");
        }
        group.couplings.push_back(coupling);
    }
    // The proton limit applies only to coupled groups. For example, four sites of 3 protons give
    // 12, which is rejected when any coupling is present and accepted when there is none.
    if (!group.couplings.empty() && protons > kMaxSpinsPerGroup) {
        throw std::runtime_error(where + ": coupled group too large to simulate");
    }
    group.weight = object.value("weight", 1.0);
    return group;
}

}  // namespace

// Linear search. When two keys differ only in case, the first one in table order wins.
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
    // The table is reset first, but a failure part-way leaves whatever was parsed before the
    // throw, so callers must not use the table after false.
    table = SpinTable();
    try {
        const nlohmann::json root = nlohmann::json::parse(text);
        for (const auto& [key, value] : root.at("metabolites").items()) {
            MetaboliteSpins metabolite;
            // Iterating `items()` of a plain nlohmann::json object yields its keys in sorted order
            // rather than file order, so the order of `table.metabolites` follows the keys.
            metabolite.key = key;
            metabolite.name = value.value("name", key);
            metabolite.protons = value.value("protons", 0.0);
            for (const auto& group : value.at("groups")) {
                metabolite.groups.push_back(ReadGroup(group, "metabolite " + key));
            }
            table.metabolites.push_back(std::move(metabolite));
        }
        if (root.contains("macromolecules")) {
            for (const auto& value : root.at("macromolecules")) {
                BroadComponent component;
                component.label = value.at("label").get<std::string>();
                component.kind = value.value("kind", std::string("macromolecule"));
                component.ppm = value.at("ppm").get<double>();
                const auto& width = value.at("fwhm_hz_at_3t");
                // A null width becomes -1, the convention BroadComponent uses for "no width".
                component.fwhmHzAt3T = width.is_null() ? -1.0 : width.get<double>();
                component.area = value.at("relative_amplitude").get<double>();
                table.broad.push_back(component);
            }
        }
        // The model must be read after the broad components, because each line it names is checked
        // against `table.broad`.
        if (root.contains("macromolecule_model")) {
            const auto& model = root.at("macromolecule_model");
            BroadModel& broad = table.broadModel;
            auto freedom = [](const nlohmann::json& object) {
                FreedomModel f;
                f.shiftSdPpm = object.at("shift_sd_ppm").get<double>();
                f.shiftMaxPpm = object.at("shift_max_ppm").get<double>();
                f.widthSd = object.at("width_sd").get<double>();
                const auto& range = object.at("width_range");
                if (!range.is_array() || range.size() != 2) {
                    throw std::runtime_error("macromolecule_model: width_range is not [low, high]");
                }
                f.widthLow = range[0].get<double>();
                f.widthHigh = range[1].get<double>();
                // The negated comparisons also reject NaN. The width range must contain 1, the
                // table's own width, so widthLow lies in (0, 1] and widthHigh is at least 1.
                if (!(f.shiftSdPpm > 0.0) || f.shiftMaxPpm < f.shiftSdPpm || !(f.widthSd > 0.0) ||
                    !(f.widthLow > 0.0) || !(f.widthLow <= 1.0) || !(f.widthHigh >= 1.0)) {
                    throw std::runtime_error("macromolecule_model: impossible shift or width limits");
                }
                return f;
            };
            // The macromolecule limits sit directly in the model object, while the lipids' limits
            // sit in its nested "lipids" object.
            broad.macromolecules = freedom(model);
            broad.shareSd = model.at("share_sd").get<double>();
            broad.lipids = freedom(model.at("lipids"));
            for (const auto& value : model.at("components")) {
                BroadModel::Group group;
                group.name = value.at("name").get<std::string>();
                for (const auto& label : value.at("lines")) {
                    const std::string name = label.get<std::string>();
                    // A named line is accepted only if it is a broad component of kind
                    // "macromolecule" with a positive width, so lipids and lines without width are
                    // refused.
                    const bool known = std::any_of(table.broad.begin(), table.broad.end(), [&](const BroadComponent& b) {
                        return b.label == name && b.kind == "macromolecule" && b.fwhmHzAt3T > 0.0;
                    });
                    if (!known) {
                        throw std::runtime_error("macromolecule_model: " + group.name + " names the line " + name +
                                                 ", which is not a macromolecule line with a width");
                    }
                    group.lines.push_back(name);
                }
                if (group.name.empty() || group.lines.empty()) {
                    throw std::runtime_error("macromolecule_model: a component without name or lines");
                }
                broad.groups.push_back(std::move(group));
            }
        }
    } catch (const std::exception& failure) {
        // JSON syntax errors, type mismatches and the checks above all end here with the same
        // prefix.
        error = std::string("spin-system table: ") + failure.what();
        return false;
    }
    // An empty "metabolites" object parses without error but is still refused.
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
        // Prefixes the path, so the message reads "path: spin-system table: ...".
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace quen
