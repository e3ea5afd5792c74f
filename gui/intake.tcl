
# ---------------------------------------------------------------------------
# Water-reference consistency
#
#     Before the analysis starts with eddy-current correction or water
#     scaling, the water reference must come from the voxel of the data and
#     must not be the data file itself.  The voxel positions that the two
#     conversions reported in their extraInfo files are compared; the user
#     may abort, switch the water reference off, or go on.
# ---------------------------------------------------------------------------

# VoxelsMatch --
#     Compares the voxel positions of the data and of the water reference.
# Arguments:
#     None.
# Results:
#     0 when the positions differ; otherwise why they were not found to
#     differ: 1 Marconi data (no test), 2 an extraInfo file not readable,
#     3 one that cannot be opened, 4 a coordinate missing, 5 a coordinate
#     that is no number, 6 positions that agree.
proc VoxelsMatch {} {
    global aGlobal guiDefaults aExtraInfomet aExtraInfoh2o

    # 1. Marconi data carry no usable positions.
    if {[info exists guiDefaults(i_fidType)]
            && $guiDefaults(i_fidType) eq "Marconi"} {
        return 1
    }

    # 2. Header information that was not read at the start of the analysis
    #    (the water reference is converted later) is read now.
    foreach set {met h2o} {
        if {[info exists aGlobal(i_existsExtraInfo$set)]
                && $aGlobal(i_existsExtraInfo$set)} {
            continue
        }
        set path $aGlobal(i_pathExtraInfo$set)
        if {![file readable $path]} {
            return 2
        }
        if {[info exists aGlobal(i_idExtraInfo$set)]} {
            # The old channel may have been closed already.
            catch {close $aGlobal(i_idExtraInfo$set)}
            unset aGlobal(i_idExtraInfo$set)
        }
        # Readable a moment ago, the file may still refuse to open.
        if {[catch {open $path r} channel]} {
            return 3
        }
        set aGlobal(i_idExtraInfo$set) $channel
        ReadArray aExtraInfo$set $channel 0 1
    }

    # 3. The largest difference and the largest magnitude of a coordinate.
    set d 0.0
    set m 0.0
    foreach axis {Sag Cor Tra} {
        set key voiPosition$axis
        if {![info exists aExtraInfomet($key)]
                || ![info exists aExtraInfoh2o($key)]} {
            return 4
        }
        set a $aExtraInfomet($key)
        set b $aExtraInfoh2o($key)
        if {![string is double -strict $a] || ![string is double -strict $b]} {
            return 5
        }
        set d [expr {max($d, abs($a - $b))}]
        set m [expr {max($m, abs($a), abs($b))}]
    }

    # 4. Within 2 % of the largest magnitude the positions agree.
    if {$d > 0.02 * $m} {
        return 0
    }
    return 6
}

# H2oConsistentWithMet --
#     Warns when the water reference belongs to another voxel than the data
#     or is the data file itself, and acts on the user's answer.
# Arguments:
#     None.
# Results:
#     None.  "Abort Quengui" ends the program with the settings saved;
#     "Switch Off Water" switches off eddy-current correction and water
#     scaling; "Do Wrong Water" (or no dialog) changes nothing.
proc H2oConsistentWithMet {} {
    global aGlobal aControl

    # 1. No dialog yet.
    set aGlobal(i_message3Buttons) 0
    set abort "Click on \"Abort Quengui\"  below to abort Quengui.  You can\
        then restart and select the correct files."

    if {[VoxelsMatch] == 0} {
        # 2. Another voxel.
        Message3Buttons "Data/Reference Mismatch" 3 . "Your water reference\
            file:\n$aGlobal(i_pathBinh2o)\n\ncorresponds to a different voxel\
            than your data file:\n$aGlobal(i_pathBinmet)\n\nThis would\
            falsify the eddy-current correction (ECC)\nor water-scaling." \
            left "$abort\n\nClick on \"Switch Off Water\" below to continue\
            Quenfit without an ECC and without water-scaling.\n\nClick on\
            \"Do Wrong Water\" to use the wrong reference/data pair.\nThis is\
            normally NOT recommended, except that Siemens syngo data \nfrom\
            the same voxel can in rare cases give a false alarm here; \ncheck\
            your files before continuing." left "Abort Quengui" abort \
            "Switch Off Water" off "Do Wrong Water" quit
    } elseif {[info exists aGlobal(i_pathBinh2o)]
            && [string trim $aGlobal(i_pathBinh2o)]
                eq [string trim $aGlobal(i_pathBinmet)]} {
        # 3. The data file as its own reference.
        Message3Buttons "Data & Reference Identical" 2 . "You have selected\
            identical files for your data and your water\
            reference:\n$aGlobal(i_pathBinmet)\n\nSee the Quenfit Manual for\
            the file requirements for eddy-current correction or\
            water-scaling." left "$abort\n\nClick on \"Switch Off Water\"\
            below to continue Quenfit without an ECC or water-scaling." left \
            "Abort Quengui" abort "Switch Off Water" off
    }

    # 4. The answer.
    switch -- $aGlobal(i_message3Buttons) {
        1 {
            ExitSave
        }
        2 {
            set aControl(doecc=) F
            set aControl(dows=) F
            unset -nocomplain aControl(filh2o=)
        }
    }
    return
}
