// siemens.h --
//
//     What the Siemens readers share (rda.cpp, siemens.cpp).

#ifndef QUEN_CONVERT_SIEMENS_H
#define QUEN_CONVERT_SIEMENS_H

#include <string>
#include <string_view>

namespace quen::convert {

// IsRda --
//     Whether the bytes begin as an RDA file.
bool IsRda(std::string_view bytes);

// SiemensSequence --
//     "PRESS" or "STEAM" from sequence and protocol names: the words
//     themselves, or Siemens' sequence names (svs_se, csi_se: spin echo,
//     that is PRESS; svs_st, csi_st: stimulated echo, STEAM); else, and
//     for semi-LASER names, the sequence's own name `own` (SequenceWord).
std::string SiemensSequence(std::string_view names, std::string_view own);

}  // namespace quen::convert

#endif  // QUEN_CONVERT_SIEMENS_H
