# fixtures.tcl --
#
#     Data files made for the batch suites and the batch benchmark: a
#     Siemens RDA file (one or several voxels) from the spectrum of a RAW
#     file.  Needs nothing but Tcl.

# RawPoints --
#     The complex points of a RAW file (the lines after the last namelist
#     block), as a flat list of real and imaginary parts.
proc RawPoints {path} {
    set channel [open $path r]
    set text [read $channel]
    close $channel
    set end [string last "\$END" $text]
    set end [string first \n $text $end]
    return [regexp -all -inline {\S+} [string range $text $end end]]
}

# MakeRda --
#     A Siemens RDA file of one or several voxels, each the spectrum of a
#     RAW file scaled a little differently, so that every voxel gives its
#     own concentrations; with noise, each file its own spectrum.  Its
#     conversion gives the RAW file's points back.
# Arguments:
#     path       the file to write
#     raw        the RAW file of one voxel
#     columns    voxels per row
#     rows       rows
#     patient    the patient item of its header
#     dwell      the time between points, s
#     frequency  the spectrometer frequency, MHz
#     noise      the standard deviation of the noise added to each part,
#                relative to the largest value of the RAW file (0: none)
#     seed       the seed of the noise
#     te         the echo time its header gives, ms
# Results:
#     The path.
proc MakeRda {path raw columns rows patient dwell frequency {noise 0}
        {seed 1} {te 30}} {
    set points [RawPoints $raw]
    set count [expr {[llength $points] / 2}]
    set header [join [list ">>> Begin of header <<<" \
        "PatientID: $patient" "StudyDate: 20240102" "SeriesTime: 101010.000" \
        "SequenceName: *svs_se" "ProtocolName: press_csi" "TE: $te" \
        "TR: 2000" "MRFrequency: $frequency" \
        "DwellTime: [expr {$dwell * 1e6}]" \
        "VectorSize: $count" "CSIMatrixSize\[0\]: $columns" \
        "CSIMatrixSize\[1\]: $rows" "CSIMatrixSize\[2\]: 1" \
        "PixelSpacingRow: 10" "PixelSpacingCol: 10" "PixelSpacing3D: 10" \
        ">>> End of header <<<"] \r\n]
    set largest 0.0
    foreach value $points {
        set largest [expr {max($largest, abs($value))}]
    }
    set sd [expr {$noise * $largest}]
    set state $seed
    set data ""
    for {set voxel 0} {$voxel < $columns * $rows} {incr voxel} {
        set scale [expr {1.0 + 0.05 * $voxel}]
        set part 0
        foreach value $points {
            # The scanner stores the conjugate of the RAW file's points
            # (the converter turns it back): the imaginary parts negated.
            if {[incr part] % 2 == 0} {
                set value [expr {-$value}]
            }
            # Gaussian noise from two uniform numbers (Box and Muller,
            # Ann Math Stat 1958); the generator is a plain linear
            # congruential one, enough for test data.
            set state [expr {(1103515245 * $state + 12345) % 2147483648}]
            set u1 [expr {($state + 1.0) / 2147483649.0}]
            set state [expr {(1103515245 * $state + 12345) % 2147483648}]
            set u2 [expr {$state / 2147483648.0}]
            set gauss [expr {sqrt(-2.0 * log($u1)) * cos(6.283185307179586 * $u2)}]
            append data [binary format q [expr {$value * $scale + $sd * $gauss}]]
        }
    }
    set channel [open $path wb]
    puts -nonewline $channel "$header\r\n$data"
    close $channel
    return $path
}
