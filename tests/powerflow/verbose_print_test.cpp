#include "powerflow/pf_formulation_template.h"
#include "powerflow/verbose_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ondrix {
namespace {

std::size_t lines(const std::string& s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// A dense n x m matrix with every entry set (i + 1 + j / 1000), as a sparse one.
SparseMatrix filled(arma::uword n, arma::uword m) {
    RealMatrix M(n, m);
    for (arma::uword i = 0; i < n; ++i) {
        for (arma::uword j = 0; j < m; ++j) {
            M(i, j) = static_cast<double>(i + 1) + static_cast<double>(j) / 1000.0;
        }
    }
    return SparseMatrix(M);
}

TEST(VerbosePrints, LargeMatricesShowTheirSizeAndFirstRowsOnly) {
    struct Case {
        arma::uword rows, cols;
        std::string note; // empty: printed whole
        arma::uword printed_rows;
    };
    const std::vector<Case> cases = {
        {50, 50, "", 50},
        {51, 4, "(51 x 4, the first 10 rows shown)", 10},
        {4, 51, "(4 x 51, the first 4 rows and 10 columns shown)", 4},
        {118, 118, "(118 x 118, the first 10 rows and 10 columns shown)", 10},
    };
    for (const Case& c : cases) {
        const std::string row = std::to_string(c.rows) + " x " + std::to_string(c.cols);
        testing::internal::CaptureStdout();
        printDense("M:\n", filled(c.rows, c.cols));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("M:\n\n", 0), 0u) << row;
        if (c.note.empty()) {
            EXPECT_EQ(out.find("shown)"), std::string::npos) << row;
        } else {
            EXPECT_NE(out.find(c.note + "\n"), std::string::npos) << row << ": " << out.substr(0, 200);
        }
        // Title, blank line, note, then one line per printed row at most (the library wraps wide matrices by
        // column blocks, so whole prints of 50 columns may take more lines than rows).
        if (!c.note.empty()) {
            EXPECT_LE(lines(out), 3 + c.printed_rows) << row;
        }
    }
    testing::internal::CaptureStdout();
    printDense("v:\n", RealVector(60, arma::fill::ones));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("(60 x 1, the first 10 rows shown)\n"), std::string::npos);
    EXPECT_LE(lines(out), 13u);
}

TEST(VerbosePrints, NamesAndValuesOfOtherSizesNeverFail) {
    // A Jacobian made before a control changed the lists: fewer names than rows, more names than columns.
    const SparseMatrix J = filled(3, 2);
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(printJacobianTable(J, {"dP_1", "dP_2"}, {"dVa_1", "dVa_2", "dVm_2"}, "\nJ"));
    EXPECT_NO_THROW(printNamedValues({"dVa_1", "dVa_2", "dVm_2"}, RealVector{0.5, 0.25}, "\ndx"));
    EXPECT_NO_THROW(printNamedValues({"dVa_1"}, RealVector{0.5, 0.25}, "\nx"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("(2 names for 3 rows: the first 2 shown)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(3 names for 2 columns: the first 2 shown)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("shown)\n\tdVa_1\tdVa_2\t\ndP_1\t1.000000\t1.001000\t\ndP_2\t2.000000\t2.001000\t\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(3 names for 2 values: the first 2 shown)\ndVa_1\t0.500000\ndVa_2\t0.250000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(1 name for 2 values: the first 1 shown)\ndVa_1\t0.500000\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("dVm_2\t"), std::string::npos) << out;
}

} // namespace
} // namespace ondrix
