#pragma once

#include "core/types.h"

#include <utility>

namespace ondrix {

// The network split into its series part and its shunts: Yseries (nbus x nbus) holds the series elements with their
// taps, Yshunt (nbus) every shunt admittance per bus, so that Yseries + diag(Yshunt) equals Ybus.
class SeriesAdmittanceMatrices {
public:
    ComplexSparseMatrix Yseries;
    ComplexVector Yshunt;

    SeriesAdmittanceMatrices() = default;
    SeriesAdmittanceMatrices(ComplexSparseMatrix Yseries_, ComplexVector Yshunt_)
        : Yseries(std::move(Yseries_)), Yshunt(std::move(Yshunt_)) {}
};

// The charging halves seen at a branch end are scaled by that end's taps exactly as the end's own yff or ytt, and
// the bus shunts Yshunt_bus (nbus) are added unscaled.
SeriesAdmittanceMatrices computeSeriesAdmittances(const RealVector& R, const RealVector& X, const RealVector& G,
                                                  const RealVector& B, const RealVector& tap_module,
                                                  const RealVector& tap_angle, const RealVector& vtap_f,
                                                  const RealVector& vtap_t, const IntSparseMatrix& Cf,
                                                  const IntSparseMatrix& Ct, const ComplexVector& Yshunt_bus);

} // namespace ondrix
