# plots.cmake --
#     Writes the full source of figures.pdf: doc/figures.ms followed by one
#     figure per page of the self-check report, each a PDF page of its own
#     (plot-1.pdf, plot-2.pdf, ...) with its caption.
#
#     cmake -DSOURCE=figures.ms -DPAGES=dir -DOUTPUT=figures-full.ms -P plots.cmake

file(READ ${SOURCE} text)
file(GLOB pages ${PAGES}/plot-*.pdf)
list(LENGTH pages count)
if(count EQUAL 0)
  message(FATAL_ERROR "plots.cmake: no pages in ${PAGES}")
endif()
foreach(page RANGE 1 ${count})
  if(page EQUAL 1)
    set(caption "The summary: the verdict and the comparison of the concentrations.")
  elseif(page EQUAL count)
    set(caption "The basis set that forgeset made of the test signals.")
  else()
    math(EXPR part "${page} - 1")
    set(caption "The analysis of the test spectrum by quenfit, page ${part}.")
  endif()
  string(APPEND text ".bp\n.PDFPIC ${PAGES}/plot-${page}.pdf 5.6i\n.sp 0.5\n.ce\n"
         "\\fBPLOT ${page}.\\fP ${caption}\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
