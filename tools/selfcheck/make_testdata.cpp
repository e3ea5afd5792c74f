// make_testdata.cpp --
//
//     Build-time maker of the self-check's test data, following the recipe
//     of recipe.h:
//
//         make_testdata SPIN_TABLE DIRECTORY
//
//     writes into DIRECTORY (which it creates):
//
//         raw/<Metabolite>_3.RAW  fifteen in-vitro single-metabolite signals
//         raw/test.RAW            the in-vivo-like spectrum
//         control/forgeset.in     the basis set forgeset makes of raw/
//         control/test.control    the analysis of test.RAW by quenfit
//         control/test.known      the concentrations test.RAW was made with
//
//     The paths inside the control files are relative to the test
//     directory, from which the self-check runs both programs.  Exit status
//     0, or 1 with one message on standard error.

#include <cstdio>
#include <filesystem>
#include <string>

#include "raw.h"
#include "recipe.h"
#include "spinsys.h"

namespace {

// Builds the test data in a fixed order: the spin table, the two directories, one RAW file and one
// forgeset line per test metabolite, then the in-vivo RAW file, then the three control files. It
// stops at the first failure and leaves the message in `error`. Files written before that failure
// stay on disk.
bool Make(const std::string& spinsPath, const std::string& directory, std::string& error) {
    using namespace quen;
    SpinTable table;
    if (!ReadSpinTable(spinsPath, table, error)) {
        return false;
    }
    // hzpppm is set only here, from tesla; a default-constructed Acquisition would leave it at 0
    // and every ppm-to-Hz conversion would collapse.
    const Acquisition acq = MakeAcquisition();
    std::error_code code;
    // create_directories also makes `directory` itself and any missing parents, so the caller need
    // not create it first.
    std::filesystem::create_directories(directory + "/raw", code);
    std::filesystem::create_directories(directory + "/control", code);
    if (code) {
        error = "cannot create " + directory + ": " + code.message();
        return false;
    }

    // 1. The in-vitro solutions: the metabolite and the DSS reference.
    const std::vector<TestMetabolite>& metabolites = TestMetabolites();
    // One DSS singlet (9 protons at 0 ppm) is shared by every solution. This is why each forgeset
    // line below can give ppmref(n)= 0.0.
    const Signal dss = SingletSignal(0.0, kDssProtons, acq);
    // The basis header takes hzpppm, echot, deltat and ppmcen from the same Acquisition as the
    // control file below, so the basis set and the analysed spectrum agree on every timing value.
    std::string forgeset =
        " $FORGESET\n"
        " filbas= 'output/test.basis'\n"
        " hzpppm= " + quen::FormatNumber("%.6f", acq.hzpppm) + "\n"
        " seq= 'PRESS'\n"
        " echot= " + quen::FormatNumber("%.1f", acq.echoTimeMs) + "\n"
        " metab= ''\n"
        " mm= F\n"
        " lipids= F\n"
        " deltat= " + quen::FormatNumber("%.8g", acq.deltat) + "\n"
        " ppmcen= " + quen::FormatNumber("%.2f", acq.ppmCentre) + "\n";
    // Filled in TestMetabolites order, because InVivoSignal pairs concentrations[i] with
    // metabolites[i].
    std::vector<double> inVivo;
    for (std::size_t i = 0; i < metabolites.size(); ++i) {
        const TestMetabolite& metabolite = metabolites[i];
        // A key missing from the spin table aborts before any file for that metabolite is written.
        const MetaboliteSpins* spins = table.Find(metabolite.key);
        if (spins == nullptr) {
            error = std::string("metabolite ") + metabolite.key + " is not in " + spinsPath;
            return false;
        }
        const Signal molecule = MoleculeSignal(*spins, acq);
        Signal solution(molecule.size());
        for (std::size_t k = 0; k < solution.size(); ++k) {
            // Each point is the metabolite's 1 mM signal times its solution concentration, plus
            // the DSS signal. For example, Glc (20 mM) gives 20 × Glc + 1 × DSS.
            solution[k] = metabolite.solutionMm * molecule[k] + kDssMm * dss[k];
        }
        // The index gives each file its own phase, offset and noise seed. For i = 0 that is -150°,
        // -1.6 Hz and seed 1000; for i = 2 it is -76°, 0 Hz and seed 1002.
        const Signal measured = Measure(solution, InVitroAppearance(static_cast<int>(i)), acq);
        // %g drops trailing zeros, which gives ids such as "Glc 20 mM with DSS, in vitro".
        const std::string id = std::string(metabolite.key) + " " +
                               quen::FormatNumber("%g", metabolite.solutionMm) + " mM with DSS, in vitro";
        if (!WriteRawFile(directory + "/raw/" + metabolite.file, RawOfSignal(measured, acq, id),
                          error)) {
            return false;
        }
        // The namelist arrays count from 1, so metabolite i goes into slot i + 1.
        const std::string n = std::to_string(i + 1);
        // Gives, for the first entry, filraw(1)= 'raw/Ala_3.RAW', name(1)= 'Ala', conc(1)= 10.0,
        // ppmref(1)= 0.0, followed by the proton count taken from the spin table.
        forgeset += " filraw(" + n + ")= 'raw/" + metabolite.file + "', name(" + n + ")= '" +
                    metabolite.key + "', conc(" + n + ")= " +
                    quen::FormatNumber("%.1f", metabolite.solutionMm) + ", ppmref(" + n + ")= 0.0, protons(" +
                    n + ")= " + quen::FormatNumber("%g", spins->protons) + "\n";
        inVivo.push_back(metabolite.inVivoMm);
    }
    forgeset += " $END\n";

    // 2. The in-vivo-like spectrum.
    Signal signal;
    // The sum here is still noise-free and unbroadened. Measure below adds a 3 Hz Lorentzian and
    // 4.5 Hz Gaussian width, a 25° phase and a 2.5 Hz shift, plus noise scaled to an SNR of 40 on
    // the 2.008 ppm line.
    if (!InVivoSignal(table, inVivo, acq, signal, error)) {
        return false;
    }
    const Signal measured = Measure(signal, InVivoAppearance(), acq);
    if (!WriteRawFile(directory + "/raw/test.RAW",
                      RawOfSignal(measured, acq, "Synthetic in-vivo spectrum (self-check)"), error)) {
        return false;
    }

    // 3. The control file of the analysis.
    const std::string control =
        " $QUENFT\n"
        " title= 'Installation self-check: synthetic in-vivo spectrum, PRESS TE 30 ms, 3 T'\n"
        " filraw= 'raw/test.RAW'\n"
        " filbas= 'output/test.basis'\n"
        " filps= 'output/analysis.ps'\n"
        " lps= 7\n"
        " ltable= 7\n"
        " filtab= 'output/test.table'\n"
        " lcsv= 11\n"
        " filcsv= 'output/test.csv'\n"
        " lcoord= 9\n"
        " filcoo= 'output/test.coord'\n"
        " hzpppm= " + quen::FormatNumber("%.6f", acq.hzpppm) + "\n"
        " deltat= " + quen::FormatNumber("%.8g", acq.deltat) + "\n"
        " nunfil= " + std::to_string(acq.points) + "\n"
        " echot= " + quen::FormatNumber("%.1f", acq.echoTimeMs) + "\n"
        " ppmcen= " + quen::FormatNumber("%.2f", acq.ppmCentre) + "\n"
        " ppmst= 4.0\n"
        " ppmend= 0.2\n"
        " $END\n";

    // 4. The known concentrations, with the sums quenfit reports.
    std::string known =
        " $KNOWN\n"
        " title= 'Concentrations (mM) of the synthetic in-vivo spectrum test.RAW'\n"
        " reltol= 0.15\n"
        " nsd= 3.\n";
    // Shared with `add` by reference, so the numbering runs on past the metabolites. With fifteen
    // metabolites the sums become entries 16, 17 and 18.
    int n = 0;
    auto add = [&](const std::string& name, double value) {
        ++n;
        known += " name(" + std::to_string(n) + ")= '" + name + "', conc(" + std::to_string(n) +
                 ")= " + quen::FormatNumber("%.2f", value) + "\n";
    };
    // A key not found in the list contributes 0.0 to a sum.
    auto inVivoOf = [&](const char* key) {
        for (const TestMetabolite& metabolite : metabolites) {
            if (std::string(metabolite.key) == key) {
                return metabolite.inVivoMm;
            }
        }
        return 0.0;
    };
    for (const TestMetabolite& metabolite : metabolites) {
        add(metabolite.key, metabolite.inVivoMm);
    }
    // With the table's values, tNAA = 10.0 + 1.5 = 11.50, tCho = 1.0 + 0.6 = 1.60 and Glx = 9.0 +
    // 3.0 = 12.00, written with %.2f.
    add("tNAA", inVivoOf("NAA") + inVivoOf("NAAG"));
    add("tCho", inVivoOf("GPC") + inVivoOf("PCh"));
    add("Glx", inVivoOf("Glu") + inVivoOf("Gln"));
    known += " $END\n";

    // && stops at the first failed write, so `error` holds that write's message and the files
    // after it are not written.
    return WriteTextFile(directory + "/control/forgeset.in", forgeset, error) &&
           WriteTextFile(directory + "/control/test.control", control, error) &&
           WriteTextFile(directory + "/control/test.known", known, error);
}

}  // namespace

// A wrong argument count exits with 2, apart from the exit status 1 that Make's failures give.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_testdata SPIN_TABLE DIRECTORY\n");
        return 2;
    }
    std::string error;
    if (!Make(argv[1], argv[2], error)) {
        std::fprintf(stderr, "make_testdata: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
