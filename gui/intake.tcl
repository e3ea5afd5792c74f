# intake.tcl --
#
#     Data intake: the data type (the scanner maker and format), the choice
#     of the data file, its conversion by the converter of the type into the
#     work directory, and the choice of the basis set that fits the data.
#
#     A converter is a program of its own, {W}/{t}/my-scanconv when the user
#     put one there, else {W}/{t}/scanconv ({W} the per-user directory, {t}
#     the type word in lower case).  It is run as a child process with an
#     argument list: the absolute path of the data file, the work directory
#     (ending in "/") and "met" or "h2o".  It succeeded when it could be
#     started, exited with status 0, wrote nothing on its standard error and
#     left no error file or an empty one.
#
#     Owns the guiDefaults keys i_fidType, i_directoryBin, i_basisPath and
#     i_basisDirectory (as far as they are changed here), the aGlobal keys
#     i_pathBinmet and i_pathBinh2o, and the frame element selectFidType.

# ---------------------------------------------------------------------------
# The data type
# ---------------------------------------------------------------------------

# FidTypeWords --
#     The nine data types, in the order in which the type window shows them.
# Arguments:
#     None.
# Results:
#     The list of type words.
proc FidTypeWords {} {
    return {Bruker Ge5 GeLx Marconi Philips Siemens Toshiba Varian Other}
}

# FidTypeNeedsAsking --
#     Tells whether an analysis must begin with the type window: in the
#     test of conversions, when no type is remembered, and for the type
#     Other, whose files are of many kinds.
# Arguments:
#     None.
# Results:
#     1 when the type must be asked for, else 0.
proc FidTypeNeedsAsking {} {
    global aGlobal guiDefaults
    if {[info exists aGlobal(i_testConversionOnly)]
            && $aGlobal(i_testConversionOnly) == 1} {
        return 1
    }
    if {![info exists guiDefaults(i_fidType)]
            || $guiDefaults(i_fidType) eq "Other"} {
        return 1
    }
    return 0
}

# SelectFidType --
#     The type window: one button per data type.  Returns when the window
#     is gone, through a button or through the window manager.
# Arguments:
#     None.
# Results:
#     None.  guiDefaults(i_fidType) holds the type clicked (unchanged when
#     the window was closed without a click).
proc SelectFidType {} {
    global frame

    # 1. No grab on the root window.
    # There may be no grab to release.
    catch {grab release .}

    # 2. The window, with the root window behind it.
    set w .selectFidType
    set frame(selectFidType) $w
    MakeTopLevel $w 10 "Select your data type"
    wm minsize $w 696 519
    lower . $w

    # 3. The question.
    label $w.question -text "Click on the button appropriate for your\
        data:\n" -justify center -wraplength 2000 -borderwidth 10
    grid $w.question -row 0 -column 0 -columnspan 2

    # 4. One row per type.
    set rows [list \
        Bruker Bruker "\"fid\" file" \
        "GE 5.x" Ge5 "Signa 5.x Raw \"P\" file or Spectrum \"G\" file" \
        "GE LX" GeLx "Signa LX (or higher) Raw \"P\" file" \
        Marconi Marconi "(formerly Picker, now Philips) Versions\
            9.x--10.2B \"dump\" file." \
        Philips Philips "\"*.SDAT\" or DICOM file." \
        Siemens Siemens "*.rda file (transferred from syngo PC) or Vision\
            \"raw\" file (from old Sun console)" \
        Toshiba Toshiba "DICOM (V7.xx-) or rawData (V4.10-V6.30) file" \
        Varian Varian "\"fid\" file" \
        Other Other "including versions other than above, such as the old\
            Siemens SP"]
    set row 1
    foreach {text type explanation} $rows {
        set name [string tolower $type]
        button $w.$name -text $text -width 7 \
            -command [list ChooseFidType $w $type]
        label $w.${name}Label -text $explanation -justify left \
            -wraplength 2000 -borderwidth 10
        grid $w.$name -row $row -column 0 -sticky e -pady 10
        grid $w.${name}Label -row $row -column 1 -sticky w
        incr row
    }

    # 5. Wait until the window is gone.
    tkwait window $w
    return
}

# ChooseFidType --
#     A button of the type window: remembers the type and closes the window.
# Arguments:
#     w     the type window
#     type  the type word
# Results:
#     None.
proc ChooseFidType {w type} {
    global guiDefaults
    set guiDefaults(i_fidType) $type
    DestroyWindowElaborately $w
    return
}

# ---------------------------------------------------------------------------
# The data file
# ---------------------------------------------------------------------------

# FidTexts --
#     The title and the instructions of the file selector for a data type.
# Arguments:
#     type         the type word
#     metOrh2o     met for the data, h2o for the water reference
#     metFilename  the data file already chosen, shown for the reference
# Results:
#     A list of the title and the instruction text; an empty list for a
#     word that is no data type.
proc FidTexts {type metOrh2o metFilename} {
    switch -- $type/$metOrh2o {
        Bruker/met {
            return [list "Select your Bruker \"fid\" file." \
                "     Select your Bruker \"fid\" file."]
        }
        Bruker/h2o {
            return [list "Select UNSUPPRESSED WATER REFERENCE \"fid\" file." \
                "Select your Bruker UNSUPPRESSED WATER REFERENCE \n\"fid\"\
                file corresponding to the following \nwater-suppressed file\
                that you just selected:\n\n$metFilename"]
        }
        Ge5/met {
            return [list "Select your GE Signa 5.x file." \
                "Select your GE 5.x Probe Raw \"P\" file \n(originally in\
                /usr/g/mrraw/Pnnnnn) \n               or\nyour GE Spectrum\
                \"G\" file\n(usually in /usr/g/mrspecraw/G*) \nusing the file\
                selector at the right."]
        }
        Ge5/h2o {
            return [list "Select UNSUPPRESSED WATER REFERENCE \"G\" file." \
                "     Select your GE UNSUPPRESSED WATER REFERENCE\
                \nspectrum \"G\" file corresponding to the following\
                \nwater-suppressed G file that you just\
                selected:\n\n$metFilename"]
        }
        GeLx/met {
            return [list "Select your GE Signa LX Raw \"P\" file." \
                "Select your GE LX (or higher) Probe Raw \"P\" file\
                \n(originally in /usr/g/mrraw/Pnnnnn.7) \n               \
                or\nyour GE LX \"Spectro\" Raw P file\nusing the file selector\
                at the right."]
        }
        GeLx/h2o {
            return [list "Select UNSUPPRESSED WATER REFERENCE \"Spectro\"\
                file." \
                "     Select your GE UNSUPPRESSED WATER REFERENCE\
                \n\"Spectro\" Raw P file corresponding to the following\
                \nwater-suppressed Spectro file that you just\
                selected:\n\n$metFilename"]
        }
        Philips/met {
            return [list "Select your Philips SDAT or DICOM file." \
                "     Select your Philips SDAT or DICOM file \nusing the\
                file selector at the right."]
        }
        Philips/h2o {
            return [list "Select UNSUPPRESSED WATER REFERENCE \"SDAT\" or\
                DICOM file." \
                "Select your Philips UNSUPPRESSED WATER REFERENCE\
                \n\"SDAT\" or DICOM file corresponding to the following\
                \nwater-suppressed file that you just\
                selected:\n\n$metFilename"]
        }
        Marconi/met - Marconi/h2o {
            return [list "Select your Marconi/Picker \"dump\" file." \
                "     You must first produce a Marconi/Picker\
                \nspectroscopy fid \"dump\" file by clicking on \nthe\
                \"Dump\" button in your Marconi/Picker software.\n\n    \
                Then select this \"dump\" file using \nthe file selector at\
                the right."]
        }
        Siemens/met {
            return [list "Select your Siemens file." \
                "Select your Siemens file using the file selector \nat the\
                right.\n     This can be either:\n\n  (A) an *.rda file\
                transferred from the syngo PC console, or\n\n  (B) a Vision\
                \"raw\" file from the (old) Numaris 3 Sun console."]
        }
        Siemens/h2o {
            return [list "Select UNSUPPRESSED WATER REFERENCE file." \
                "     Select your Siemens UNSUPPRESSED WATER \nREFERENCE\
                file corresponding to the following \nwater-suppressed \
                file that you just selected:\n\n$metFilename"]
        }
        Toshiba/met {
            return [list "Select your Toshiba DICOM or rawData file." \
                "Select your Toshiba DICOM or rawData file."]
        }
        Toshiba/h2o {
            return [list "Select UNSUPPRESSED WATER REFERENCE rawData file." \
                "Select your Toshiba UNSUPPRESSED WATER REFERENCE \nrawData\
                file corresponding to the following \nwater-suppressed file\
                that you just selected:\n\n$metFilename"]
        }
        Varian/met {
            return [list "Select your Varian \"fid\" file." \
                "Select your Varian \"fid\" file."]
        }
        Varian/h2o {
            return [list "Select UNSUPPRESSED WATER REFERENCE \"fid\" file." \
                "Select your Varian UNSUPPRESSED WATER REFERENCE \n\"fid\"\
                file corresponding to the following \nwater-suppressed file\
                that you just selected:\n\n$metFilename"]
        }
        Other/met {
            return [list "Select your Quenfit RAW file." \
                "     You must first produce an Quenfit \nRAW file; see the\
                index of the Quenfit  \nManual.\n     Then select this RAW\
                file using \nthe file selector at the right."]
        }
        Other/h2o {
            return [list "Select UNSUPPRESSED Water Reference RAW file." \
                "     Select your UNSUPPRESSED Water Reference \nQuenfit RAW\
                file corresponding to the following \nwater-suppressed file\
                that you just selected:\n\n$metFilename"]
        }
    }
    return {}
}

# SelectFid --
#     Asks for the data file (met) or its water reference (h2o) of the
#     current data type.  A type that is not one of the nine is asked for
#     first.
# Arguments:
#     metOrh2o           met or h2o
#     doInstructionsArg  1: show the file selector's usage instructions
# Results:
#     None.  aGlobal(i_pathBin$metOrh2o) holds the absolute path chosen.
#     Choosing a new data file forgets the water reference of the old one.
proc SelectFid {metOrh2o doInstructionsArg} {
    global aGlobal guiDefaults aControl

    # 1. The data file that a water reference belongs to.
    set metFilename ""
    if {$metOrh2o eq "h2o" && [info exists aGlobal(i_pathBinmet)]} {
        set metFilename [string trim $aGlobal(i_pathBinmet)]
    }

    # 2. The texts of a known type.
    while 1 {
        if {[info exists guiDefaults(i_fidType)]} {
            set texts [FidTexts $guiDefaults(i_fidType) $metOrh2o $metFilename]
            if {[llength $texts] == 2} {
                break
            }
        }
        SelectFidType
    }
    lassign $texts title text

    # 3. and 4. The file.
    set pattern $guiDefaults(i_fileType$guiDefaults(i_fidType))
    FileSelector $title $text 1 i_directoryBin $doInstructionsArg $pattern

    # 5. The choice.
    set aGlobal(i_pathBin$metOrh2o) $aGlobal(i_fileSelect)

    # 6. A new data file: its directory is where the next choice starts,
    #    and the water reference of the previous data file is gone.
    if {$metOrh2o eq "met"} {
        set guiDefaults(i_directoryBin) [file dirname $aGlobal(i_fileSelect)]
        if {[info exists aGlobal(i_pathRAWh2o)]} {
            DeleteDirectory $aGlobal(i_pathRAWh2o)
        }
        unset -nocomplain aGlobal(i_pathBinh2o) aControl(filh2o=)
    }
    return
}

# ---------------------------------------------------------------------------
# Conversion
# ---------------------------------------------------------------------------

# ConverterPath --
#     The converter of a data type: the user's my-scanconv when there is
#     one (made executable by its owner first when it is not), else the
#     installed scanconv.
# Arguments:
#     type  the type word
# Results:
#     The converter's absolute path.
proc ConverterPath {type} {
    global aGlobal
    set directory $aGlobal(i_writeAccessDirectory)/[string tolower $type]
    set own $directory/my-scanconv
    if {[file exists $own]} {
        if {![file executable $own]} {
            # A file the user cannot change keeps its permissions; the run
            # then reports why it cannot start.
            catch {file attributes $own -permissions 00750}
        }
        return $own
    }
    return $directory/scanconv
}

# AbsolutePath --
#     A path in absolute form, so that no argument handed to a child
#     process can be read as a redirection and no file command expands a
#     leading "~".
# Arguments:
#     path  the path
# Results:
#     The path itself when it begins with "/", else the working directory
#     joined with it.
proc AbsolutePath {path} {
    if {[string index $path 0] eq "/"} {
        return $path
    }
    return [pwd]/$path
}

# RunConverter --
#     Runs a converter in the foreground and waits for it.  Its standard
#     output is discarded.
# Arguments:
#     converter  the converter's absolute path
#     dataPath   the data file
#     workDir    the work directory, ending in "/"
#     metOrh2o   met or h2o
# Results:
#     A list: 1 and "" when the run ended with status 0 and nothing on
#     standard error; otherwise 0 and the failure text (the standard-error
#     output, "child process exited abnormally", or why the program could
#     not be started).
proc RunConverter {converter dataPath workDir metOrh2o} {
    set arguments [list [AbsolutePath $converter] [AbsolutePath $dataPath] \
        [AbsolutePath $workDir] $metOrh2o]
    # A converter that fails is expected: the user sees its words.
    if {[catch {exec -- {*}$arguments >/dev/null} message]} {
        return [list 0 $message]
    }
    return [list 1 ""]
}

# ReadableText --
#     Text from bytes that should be UTF-8: every byte that does not belong
#     to a valid sequence (and every NUL) becomes the replacement character,
#     and line ends become line feeds.
# Arguments:
#     bytes  the bytes, one character each
# Results:
#     The text.
proc ReadableText {bytes} {
    # The byte sequences of one character each: ASCII without NUL, then
    # two, three and four bytes, without overlong forms and surrogates.
    set valid (?:[join {
        {[\x01-\x7f]}
        {[\xc2-\xdf][\x80-\xbf]}
        {\xe0[\xa0-\xbf][\x80-\xbf]}
        {[\xe1-\xec\xee\xef][\x80-\xbf]{2}}
        {\xed[\x80-\x9f][\x80-\xbf]}
        {\xf0[\x90-\xbf][\x80-\xbf]{2}}
        {[\xf1-\xf3][\x80-\xbf]{3}}
        {\xf4[\x80-\x8f][\x80-\xbf]{2}}
    } |])+
    set text ""
    foreach piece [regexp -all -inline -- "$valid|\[\\x00-\\xff\]" $bytes] {
        if {[regexp -- "^$valid\$" $piece]} {
            append text [encoding convertfrom utf-8 $piece]
        } else {
            append text \ufffd
        }
    }
    return [string map [list \r\n \n \r \n] $text]
}

# ReadErrorFile --
#     The whole content of a converter's error file, readable whatever
#     bytes the converter wrote.
# Arguments:
#     path  the error file
# Results:
#     The text.  A failure to open or read the file ends the program
#     through ErrorExit.
proc ReadErrorFile {path} {
    set channel [OpenReadOnly $path]
    fconfigure $channel -translation binary
    # A read error (an I/O error of the disk) is not something to mend.
    if {[catch {read $channel} bytes]} {
        catch {close $channel}
        ErrorExit $bytes
    }
    # The content is read; a failing close changes nothing.
    catch {close $channel}
    return [ReadableText $bytes]
}

# ScanConv --
#     Asks for a data file and converts it with the converter of the data
#     type, until a conversion succeeds.  After a failure the user sees the
#     converter's own words and may choose the type and the file again.
# Arguments:
#     metOrh2o  met for the data, h2o for the water reference
# Results:
#     None.  aGlobal(i_pathBin$metOrh2o) holds the converted file; the
#     converter's outputs are in the work directory's met or h2o.
proc ScanConv {metOrh2o} {
    global aGlobal guiDefaults
    set workDir $aGlobal(i_uniqueDirectorySlash)
    set errorPath $workDir$metOrh2o/error

    while 1 {
        # 1. and 2. The file and the converter.
        SelectFid $metOrh2o 1
        set dataPath $aGlobal(i_pathBin$metOrh2o)
        set converter [ConverterPath $guiDefaults(i_fidType)]

        # 3. and 4. The run, without an error file of an earlier run.
        DeleteDirectory $errorPath
        lassign [RunConverter $converter $dataPath $workDir $metOrh2o] \
            succeeded errorText

        # 5. Success.
        set errorSize 0
        if {[file isfile $errorPath]} {
            set errorSize [file size $errorPath]
        }
        if {$succeeded && $errorSize == 0} {
            return
        }

        # 6. The converter's own report wins over the failure of the run.
        if {$errorSize > 0} {
            set errorText [ReadErrorFile $errorPath]
        }

        # 7. The report, and a way out.
        ScrolledMessage2Buttons "Wrong file type?  Try again." left \
            "\nThe following fatal error(s) occurred while trying to convert\
            your $guiDefaults(i_fidType) file, \n    $dataPath\
            :\n\n$errorText\n\n\nYou probably selected the wrong type of\
            file.\nClick on \"Retry\" below to try selecting again.\n" \
            Retry 2

        # 8. The type may have been wrong.
        SelectFidType
    }
}

# ---------------------------------------------------------------------------
# The basis set
# ---------------------------------------------------------------------------

# Magnetogyric ratio of the proton, gamma/2pi = 42.577 MHz/T (CODATA 2018:
# E. Tiesinga, P. J. Mohr, D. B. Newell, B. N. Taylor, Rev. Mod. Phys. 93,
# 025010, 2021), for the field strength of the data from hzpppm.

# BasisFieldsTesla --
#     The field strengths that a basis-set name gives: its "_"-separated
#     parts (the last one without its extension) of the form 3t or 1.5t.
# Arguments:
#     name  the file name, in lower case
# Results:
#     The list of field strengths in tesla, empty when the name gives none.
proc BasisFieldsTesla {name} {
    set parts [split $name _]
    lset parts end [file rootname [lindex $parts end]]
    set fields {}
    foreach part $parts {
        if {[regexp {^([0-9]+(?:\.[0-9]+)?)t$} $part - tesla]} {
            lappend fields $tesla
        }
    }
    return $fields
}

# DataFieldMHz --
#     The spectrometer frequency of the data, from the water-suppressed
#     header information.
# Arguments:
#     None.
# Results:
#     The frequency in MHz, or "" when the header does not give a positive
#     number.
proc DataFieldMHz {} {
    global aExtraInfomet
    if {![info exists aExtraInfomet(hzpppm)]} {
        return ""
    }
    set hzpppm [string trim $aExtraInfomet(hzpppm)]
    if {![string is double -strict $hzpppm] || !($hzpppm > 0)
            || $hzpppm == Inf} {
        return ""
    }
    return $hzpppm
}

# BasisFieldRank --
#     How well a basis-set name fits the field of the data: 0 when it gives
#     a field within 5 % of the data's, 1 when it gives none or the data's
#     field is unknown, 2 when it gives only other fields.
# Arguments:
#     name     the file name, in lower case
#     dataMHz  the data's frequency in MHz, or ""
# Results:
#     0, 1 or 2.
proc BasisFieldRank {name dataMHz} {
    set fields [BasisFieldsTesla $name]
    if {$dataMHz eq "" || [llength $fields] == 0} {
        return 1
    }
    foreach tesla $fields {
        if {abs($tesla * 42.577 - $dataMHz) <= 0.05 * $dataMHz} {
            return 0
        }
    }
    return 2
}

# InitializeBasisPath --
#     Looks in the basis directory for a basis set of the data's sequence
#     (PRESS or STEAM) and echo time, of the data's field strength when the
#     name tells it.
# Arguments:
#     None.
# Results:
#     None.  On a match guiDefaults(i_basisPath) and aControl(filbas=) hold
#     its path; otherwise nothing changes.
proc InitializeBasisPath {} {
    global guiDefaults aGlobal aExtraInfomet aControl

    # 1. What is needed to choose.
    if {![info exists guiDefaults(i_basisDirectory)]
            || ![file isdirectory $guiDefaults(i_basisDirectory)]} {
        return
    }
    if {![info exists aGlobal(i_existsExtraInfomet)]
            || $aGlobal(i_existsExtraInfomet) != 1
            || ![info exists aExtraInfomet(seq)]
            || ![info exists aExtraInfomet(echot)]} {
        return
    }

    # 2. The sequence word.
    set seq [string tolower [string trim $aExtraInfomet(seq)]]
    if {[string first press $seq] >= 0} {
        set sequence press
    } elseif {[string first steam $seq] >= 0} {
        set sequence steam
    } else {
        return
    }

    # 3. The echo-time word; an echo time that is no finite number gives
    #    none.
    set echot [string trim $aExtraInfomet(echot)]
    if {![string is double -strict $echot]
            || [catch {expr {round($echot)}} rounded]} {
        return
    }
    set echoWord te$rounded

    # 4. The names of the sequence and echo time, in listing order; of
    #    these the first of the data's field, else the first that gives
    #    no field.
    set directory [string trimright $guiDefaults(i_basisDirectory) /]
    set dataMHz [DataFieldMHz]
    set best ""
    set bestRank 2
    foreach pattern {*.basis *.BASIS *.Basis} {
        foreach name [glob -nocomplain -tails -directory $directory -- \
                $pattern] {
            set lower [string tolower $name]
            # A name with a control character could not be written into
            # the control file and the settings.
            if {[string first $sequence $lower] < 0
                    || $echoWord ni [split $lower _]
                    || [ControlCharacter $name] ne ""} {
                continue
            }
            set rank [BasisFieldRank $lower $dataMHz]
            if {$rank < $bestRank} {
                set best $name
                set bestRank $rank
            }
        }
    }

    # 5. A name of another field is never taken.
    if {$best eq ""} {
        return
    }
    set guiDefaults(i_basisPath) $directory/$best
    set aControl(filbas=) $directory/$best
    return
}

# SelectBasis --
#     Lets the user choose a basis-set file, until a readable one is chosen.
# Arguments:
#     None.
# Results:
#     None.  aControl(filbas=) and guiDefaults(i_basisPath) hold the chosen
#     path, guiDefaults(i_basisDirectory) its directory.
proc SelectBasis {} {
    global aGlobal guiDefaults aControl

    while 1 {
        # 1. The choice.
        FileSelector "Select your BASIS file " "     Select your BASIS file\
            (containing \nyour in vitro model spectra).\n\n     This must\
            have the same TE and \nsequence (e.g., PRESS or STEAM) as\
            your\nin vivo data being analyzed here.\n     TR need not\
            match.\n     With STEAM, TM must match that of \nyour in vivo\
            data." 1 i_basisDirectory 1 "*.Basis  *.basis  *.BASIS"
        set path $aGlobal(i_fileSelect)

        # 2. A readable file ends the choice.  The path is absolute, so
        #    open never takes it for a command pipeline.
        # An unreadable file is explained below.
        if {![catch {open $path r} channel]} {
            close $channel
            break
        }

        # 3. Why not, and again.
        Message2Buttons "Wrong file permission?" left "\nThe following fatal\
            error occurred \nwhile trying to open your selected \nBASIS\
            file\n$path:\n\n$channel\n\n     Must the file permissions be\
            changed with \"chmod\"\nto allow you to read it?\n     Click on\
            \"Retry\" below to try selecting again.\n" Retry 2
    }

    # 4. The choice, and where the next one starts.
    set aControl(filbas=) $path
    set guiDefaults(i_basisPath) $path
    set guiDefaults(i_basisDirectory) [file dirname $path]
    return
}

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
