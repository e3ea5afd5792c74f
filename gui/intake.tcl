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
#     The ten data types, in the order in which the type window shows them.
# Arguments:
#     None.
# Results:
#     The list of type words.
proc FidTypeWords {} {
    return {Bruker Ge5 GeLx Marconi Philips Siemens Toshiba Varian Nifti Other}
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
    wm minsize $w 696 572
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
        NIfTI-MRS Nifti "\"*.nii\" or \"*.nii.gz\" file (NIfTI-MRS, from\
            any scanner through the community's converters)" \
        Other Other "including versions other than above, such as the old\
            Siemens SP"]
    set row 1
    foreach {text type explanation} $rows {
        set name [string tolower $type]
        button $w.$name -text $text -width 9 \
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
        Nifti/met {
            return [list "Select your NIfTI-MRS file." \
                "     Select your NIfTI-MRS file (*.nii or\
                *.nii.gz) \nusing the file selector at the right."]
        }
        Nifti/h2o {
            return [list "Select UNSUPPRESSED WATER REFERENCE NIfTI-MRS file." \
                "Select your UNSUPPRESSED WATER REFERENCE \nNIfTI-MRS file\
                corresponding to the following \nwater-suppressed file that\
                you just selected:\n\n$metFilename"]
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
#     current data type.  A type that is not one of the ten is asked for
#     first.  The data file's selector has a button "Change Data Type" that
#     leads to the type window and back; the water reference's selector may
#     be cancelled when the caller can go on without one.
# Arguments:
#     metOrh2o           met or h2o
#     doInstructionsArg  1: show the file selector's usage instructions
#     mayCancel          1: Cancel in the water reference's selector ends
#                        the choice without a file (0 by default: it opens
#                        the exit dialog)
# Results:
#     1 when a file was chosen: aGlobal(i_pathBin$metOrh2o) holds its
#     absolute path, and choosing a new data file forgets the water
#     reference of the old one; 0 when the choice was cancelled.
proc SelectFid {metOrh2o doInstructionsArg {mayCancel 0}} {
    global aGlobal guiDefaults aControl

    # 1. The data file that a water reference belongs to.
    set metFilename ""
    if {$metOrh2o eq "h2o" && [info exists aGlobal(i_pathBinmet)]} {
        set metFilename [string trim $aGlobal(i_pathBinmet)]
    }

    while 1 {
        # 2. The texts of a known type.
        while 1 {
            if {[info exists guiDefaults(i_fidType)]} {
                set texts [FidTexts $guiDefaults(i_fidType) $metOrh2o \
                    $metFilename]
                if {[llength $texts] == 2} {
                    break
                }
            }
            SelectFidType
        }
        lassign $texts title text

        # 3. and 4. The file, or the way back to the type window, or (for a
        #    water reference that may be left out) none.
        set options {}
        if {$metOrh2o eq "met"} {
            lappend options -button [list "Change Data Type" changeType]
        } elseif {$mayCancel} {
            lappend options -cancel cancel
            append text "\n\n     Click on \"Cancel\" to return to the\
                control panel without a water reference (water scaling\
                and eddy-current correction are then switched off)."
        }
        set pattern $guiDefaults(i_fileType$guiDefaults(i_fidType))
        set answer [FileSelector $title $text 1 i_directoryBin \
            $doInstructionsArg $pattern {*}$options]
        if {$answer eq "changeType"} {
            SelectFidType
            continue
        }
        if {$answer eq "cancel"} {
            return 0
        }
        break
    }

    # 5. The choice.
    set aGlobal(i_pathBin$metOrh2o) $aGlobal(i_fileSelect)

    # 6. A new data file: its directory is where the next choice starts,
    #    and the water reference of the previous data file is gone, its
    #    header information too (its voxel position would pass for the
    #    new reference's).
    if {$metOrh2o eq "met"} {
        set guiDefaults(i_directoryBin) [file dirname $aGlobal(i_fileSelect)]
        foreach key {i_pathRAWh2o i_pathExtraInfoh2o} {
            if {[info exists aGlobal($key)]} {
                DeleteDirectory $aGlobal($key)
            }
        }
        unset -nocomplain aGlobal(i_pathBinh2o) aControl(filh2o=)
    }
    return 1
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
    # A converter that fails is expected: the user sees its words.
    set result [RunProgram [AbsolutePath $converter] [list \
        [AbsolutePath $dataPath] [AbsolutePath $workDir] $metOrh2o] \
        -discardOutput 1]
    if {[dict get $result failed]} {
        return [list 0 [dict get $result errorText]]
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
#     metOrh2o   met for the data, h2o for the water reference
#     mayCancel  1: the water reference's selector may be cancelled
# Results:
#     1 after a conversion: aGlobal(i_pathBin$metOrh2o) holds the converted
#     file, the converter's outputs are in the work directory's met or h2o;
#     0 when the user cancelled the choice of the water reference.
proc ScanConv {metOrh2o {mayCancel 0}} {
    global aGlobal guiDefaults
    set workDir $aGlobal(i_uniqueDirectorySlash)
    set errorPath $workDir$metOrh2o/error

    while 1 {
        # 1. and 2. The file and the converter.
        if {![SelectFid $metOrh2o 1 $mayCancel]} {
            return 0
        }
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
            ShowConversionNote $workDir$metOrh2o/extraInfo
            if {$metOrh2o eq "met"} {
                OfferFrameAveraging
            }
            return 1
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

# SettingsLines --
#     The lines of a small settings file (cpStart, extraInfo) as a
#     dictionary: the text before the first blank of each line, the rest
#     trimmed.  A file that cannot be read gives an empty dictionary: the
#     callers only look for optional entries.
# Arguments:
#     path  the file
# Results:
#     The dictionary.
proc SettingsLines {path} {
    set lines [dict create]
    # A missing or unreadable file has no entries.
    if {[catch {open $path r} channel]} {
        return $lines
    }
    # A read error leaves the entries read so far.
    catch {
        while {[gets $channel line] >= 0} {
            set blank [string first " " $line]
            if {$blank > 0} {
                dict set lines [string range $line 0 [expr {$blank - 1}]] \
                    [string trim [string range $line $blank end]]
            }
        }
    }
    catch {close $channel}
    return $lines
}

# ShowConversionNote --
#     Tells the user what a converter did to the data beyond reading them
#     (combined receiver coils, averaged transients, kept one editing
#     condition), as its extraInfo's conversionNote says.
# Arguments:
#     extraInfoPath  the extraInfo file of the conversion
# Results:
#     None.
proc ShowConversionNote {extraInfoPath} {
    set lines [SettingsLines $extraInfoPath]
    if {![dict exists $lines conversionNote]} {
        return
    }
    Message2Buttons "Data combined" left "\n[dict get $lines conversionNote]\n" \
        OK 1
    return
}

# OfferFrameAveraging --
#     After the conversion of a series of spectra of one voxel (the frames
#     of a dynamic series, which the converter writes as "slices"), offers
#     to align their frequency and phase and to fit their average instead
#     of each frame.  alignframes (in the per-user bin directory) rewrites
#     the converted files; its failure leaves the frames as they are, and
#     says so.
# Arguments:
#     None.
# Results:
#     None.
proc OfferFrameAveraging {} {
    global aGlobal
    set workDir $aGlobal(i_uniqueDirectorySlash)
    set cpStart [SettingsLines ${workDir}met/cpStart]

    # 1. Only a series of one voxel.
    foreach key {ndrows= ndcols= ndslic=} {
        if {![dict exists $cpStart $key]
                || ![string is integer -strict [dict get $cpStart $key]]} {
            return
        }
    }
    set frames [dict get $cpStart ndslic=]
    if {[dict get $cpStart ndrows=] != 1 || [dict get $cpStart ndcols=] != 1
            || $frames < 2} {
        return
    }

    # 2. The offer.
    Message3Buttons "Dynamic series" 2 . "\nThe file holds $frames spectra\
        of one voxel (the frames of a dynamic series).\n" left "Average the\
        $frames frames after aligning their frequency and phase, and fit\
        the average?\nOtherwise each frame is fitted on its own, as one\
        \"slice\"." left "Average the frames" chooseme "Fit each frame" \
        fitEach
    if {$aGlobal(i_message3Buttons) != 1} {
        return
    }

    # 3. The average.
    set program $aGlobal(i_writeAccessDirectory)/bin/alignframes
    # The program may be missing or fail; the frames then stay as they are.
    set result [RunProgram $program [list $workDir]]
    if {[dict get $result failed]} {
        Message2Buttons "Frames not averaged" left "\nThe frames could not be\
            averaged:\n\n[dict get $result errorText]\n\nEach frame will\
            be fitted on its own.\n" OK 1
    }
    return
}

# ---------------------------------------------------------------------------
# The basis set
#
#     A basis set fits data of its field strength (within 5 %), echo time
#     (within 10 %, at least 3 ms) and sequence; data whose file names no
#     sequence are taken as PRESS or STEAM, PRESS first.  That rule, and
#     the reading of basis files, belong to forgeset (bin/forgeset of the
#     per-user directory), which answers for the front end: "--describe"
#     tells what each basis file was made for and whether it fits the
#     data, "--data" what the data are and the name a basis set made for
#     them gets, "--make" simulates that set.
#
#     Owns the aGlobal keys i_basisOffered, i_makeBasisDone,
#     i_makeBasisOutput and i_makeBasisMeter, and the frame element
#     makeBasisSet.
# ---------------------------------------------------------------------------

# ForgesetPath --
#     The basis-set maker of the installation.
# Arguments:
#     None.
# Results:
#     Its absolute path.
proc ForgesetPath {} {
    global aGlobal
    return $aGlobal(i_writeAccessDirectory)/bin/forgeset
}

# DataKind --
#     The data's spectrometer frequency, echo time and sequence name, as
#     the analysis takes them: the control parameters hzpppm= and echot=
#     when they hold positive numbers, else the header information.
# Arguments:
#     None.
# Results:
#     A dictionary: hzpppm and echot (numbers, "" when unknown) and seq
#     (the sequence name of the header, "" when it gives none).
proc DataKind {} {
    global aControl aExtraInfomet aGlobal
    set header [expr {[info exists aGlobal(i_existsExtraInfomet)]
        && $aGlobal(i_existsExtraInfomet) == 1}]
    set kind [dict create hzpppm "" echot "" seq ""]
    foreach {key controlKey} {hzpppm hzpppm= echot echot=} {
        set candidates {}
        if {[info exists aControl($controlKey)]} {
            lappend candidates $aControl($controlKey)
        }
        if {$header && [info exists aExtraInfomet($key)]} {
            lappend candidates $aExtraInfomet($key)
        }
        foreach value $candidates {
            set value [string trim $value " '"]
            if {[regexp {^\+?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$} \
                    $value] && $value > 0} {
                dict set kind $key $value
                break
            }
        }
    }
    if {$header && [info exists aExtraInfomet(seq)]} {
        # A control character cannot be part of a program's argument.
        dict set kind seq [string trim [regsub -all {[\x00-\x1f\x7f]} \
            $aExtraInfomet(seq) " "]]
    }
    return $kind
}

# DataKindKnown --
#     Whether the data's field and echo time are known, so that a basis
#     set can be judged against them.
# Arguments:
#     kind  a DataKind
# Results:
#     1 or 0.
proc DataKindKnown {kind} {
    return [expr {[dict get $kind hzpppm] ne "" && [dict get $kind echot] ne ""}]
}

# DataOptions --
#     The data as options of forgeset.
# Arguments:
#     kind  a DataKind with field and echo time
# Results:
#     The options, each beginning with "--".
proc DataOptions {kind} {
    return [list --hzpppm=[dict get $kind hzpppm] \
        --echot=[dict get $kind echot] --seq=[dict get $kind seq]]
}

# ForgesetAnswer --
#     Runs forgeset in the foreground for one of its answers.
# Arguments:
#     arguments  its arguments: options and absolute paths
# Results:
#     Its output lines, each a dictionary of words; an empty list when it
#     could not answer (why is written on standard error), so that nothing
#     is judged.
proc ForgesetAnswer {arguments} {
    set result [RunProgram [ForgesetPath] $arguments]
    if {[dict get $result failed]} {
        puts stderr "forgeset: [dict get $result errorText]"
        return {}
    }
    set answers {}
    foreach line [split [dict get $result output] \n] {
        if {![string is list $line] || [llength $line] % 2 != 0} {
            puts stderr "forgeset: unexpected answer: $line"
            return {}
        }
        lappend answers $line
    }
    return $answers
}

# DescribeBasisFiles --
#     What basis files were made for, and how they fit the data.
# Arguments:
#     paths  absolute paths of basis files
#     kind   the data (a DataKind with field and echo time), or an empty
#            dictionary to describe the files only
# Results:
#     One dictionary per path, with the keys fits, rank, hzpppm, tesla,
#     sequence, echot, from and mismatch as forgeset gives them; an empty
#     list when forgeset cannot answer.
proc DescribeBasisFiles {paths kind} {
    # Only an absolute path is sure never to be taken for a redirection.
    foreach path $paths {
        if {[string index $path 0] ne "/"} {
            return {}
        }
    }
    set arguments [list --describe]
    if {[dict size $kind] > 0} {
        lappend arguments {*}[DataOptions $kind]
    }
    set answers [ForgesetAnswer [list {*}$arguments -- {*}$paths]]
    if {[llength $answers] != [llength $paths]} {
        return {}
    }
    foreach answer $answers {
        foreach key {fits rank hzpppm tesla sequence echot from mismatch} {
            if {![dict exists $answer $key]} {
                return {}
            }
        }
    }
    return $answers
}

# BestFittingBasis --
#     The basis set of a directory that fits the data best.
# Arguments:
#     directory  the basis directory, an absolute path without a final "/"
#     kind       the data (a DataKind with field and echo time)
# Results:
#     A list: 1 and the path of the best set ("" when none fits), or 0 and
#     "" when forgeset could not judge.  The sets are the names ending in
#     .basis, then .BASIS, then .Basis, each group in dictionary order; of
#     equal ranks the first counts.
proc BestFittingBasis {directory kind} {
    set paths {}
    foreach pattern {*.basis *.BASIS *.Basis} {
        foreach name [lsort -dictionary [glob -nocomplain -tails \
                -directory $directory -- $pattern]] {
            # A name with a control character could not be written into
            # the control file and the settings.
            if {[ControlCharacter $name] eq ""} {
                lappend paths $directory/$name
            }
        }
    }
    if {[llength $paths] == 0} {
        return [list 1 ""]
    }
    set answers [DescribeBasisFiles $paths $kind]
    if {[llength $answers] == 0} {
        return [list 0 ""]
    }
    set best ""
    foreach path $paths answer $answers {
        if {[dict get $answer fits] ne "1"} {
            continue
        }
        set rank [dict get $answer rank]
        if {$best eq "" || $rank < $bestRank} {
            set best $path
            set bestRank $rank
        }
    }
    return [list 1 $best]
}

# BasisDirectoryForMaking --
#     Where a basis set made for the data goes: the basis directory when it
#     is an existing directory that the user may write, else the basis-sets
#     directory of the per-user directory, which then becomes the basis
#     directory, so that later data find the set.
# Arguments:
#     None.
# Results:
#     The directory's absolute path, without a final "/".
proc BasisDirectoryForMaking {} {
    global aGlobal guiDefaults
    if {[info exists guiDefaults(i_basisDirectory)]} {
        set directory [string trimright $guiDefaults(i_basisDirectory) /]
        if {[string index $directory 0] eq "/" && [file isdirectory $directory]
                && [file writable $directory]} {
            return $directory
        }
    }
    set directory $aGlobal(i_writeAccessDirectory)/basis-sets
    MakeDirectory $directory
    set guiDefaults(i_basisDirectory) $directory
    return $directory
}

# KindPhrase --
#     What a basis set was made for, or what the data are, in words.
# Arguments:
#     answer  forgeset's description (of --describe or --data)
# Results:
#     A text such as "1.5 T (63.8662 MHz), echo time 32 ms, PRESS".
proc KindPhrase {answer} {
    if {[dict get $answer tesla] eq "-"} {
        set field "an unknown field strength"
    } else {
        set field "[dict get $answer tesla] T ([dict get $answer hzpppm] MHz)"
    }
    if {[dict get $answer echot] eq "-"} {
        set echo "an unknown echo time"
    } else {
        set echo "echo time [dict get $answer echot] ms"
    }
    set sequence [dict get $answer sequence]
    if {$sequence eq "-"} {
        if {[dict exists $answer made]} {
            set sequence "a sequence the data file does not name (taken as\
                PRESS or STEAM)"
        } else {
            set sequence "an unknown sequence"
        }
    }
    return "$field, $echo, $sequence"
}

# InitializeBasisPath --
#     Chooses the basis set for the data: the one of the basis directory
#     that fits them best; when none fits, one made for them on the
#     user's word, or the user's own choice.
# Arguments:
#     None.
# Results:
#     None.  guiDefaults(i_basisPath) and aControl(filbas=) hold the
#     chosen path.  Nothing changes when the basis directory is missing,
#     when the data's field or echo time is unknown, or when forgeset
#     cannot answer; nor while conversions are being tested, whose
#     analysis shows the spectrum as it was read, without a fit.
proc InitializeBasisPath {} {
    global guiDefaults aGlobal aControl

    # 1. The basis directory, and what is known of the data.
    if {$aGlobal(i_testConversionOnly) == 1
            || ![info exists guiDefaults(i_basisDirectory)]} {
        return
    }
    set directory [string trimright $guiDefaults(i_basisDirectory) /]
    if {[string index $directory 0] ne "/" || ![file isdirectory $directory]} {
        return
    }
    set kind [DataKind]
    if {![DataKindKnown $kind]} {
        return
    }

    # 2. The best of the directory's sets.
    lassign [BestFittingBasis $directory $kind] answered path
    if {!$answered} {
        return
    }

    # 3. None fits: the user is asked, once for a data file.
    if {$path eq ""} {
        set data [list $aGlobal(i_uniqueDirectorySlash) \
            [expr {[info exists aGlobal(i_pathBinmet)]
                ? $aGlobal(i_pathBinmet) : ""}]]
        if {[info exists aGlobal(i_basisOffered)]
                && $aGlobal(i_basisOffered) eq $data} {
            return
        }
        set aGlobal(i_basisOffered) $data
        set path [OfferMakingBasis $directory $kind]
    }

    # 4. The choice.
    set guiDefaults(i_basisPath) $path
    set aControl(filbas=) $path
    return
}

# OfferMakingBasis --
#     Tells that no basis set of the basis directory fits the data, and
#     offers to make one with forgeset; the user may choose one by hand
#     instead.
# Arguments:
#     directory  the basis directory searched
#     kind       the data (a DataKind with field and echo time)
# Results:
#     The path of the basis set made or chosen.
proc OfferMakingBasis {directory kind} {
    global aGlobal aControl

    # 1. What the data are, and what the set made for them is called.
    set data [lindex [ForgesetAnswer [list --data {*}[DataOptions $kind]]] 0]
    if {$data eq "" || ![dict exists $data name]} {
        SelectBasis
        return $aControl(filbas=)
    }

    # 2. The question.
    Message3Buttons "No Fitting Basis Set" 2 . "None of the basis sets\
        in\n$directory\nfits your data:\n\n     [KindPhrase\
        $data]\n\nA\
        basis set must have the field strength (within 5 %), the echo\
        time (within 10 %)\nand the sequence of the data, or the\
        concentrations come out wrong." left "Click on \"Make Basis Set\"\
        to have forgeset simulate one for your data now\n(it takes about a\
        second):  [dict get $data name]\nIt is kept with your basis sets,\
        where later data of this kind will find it.\n\nClick on \"Choose\
        by Hand\" to select a basis set yourself." left \
        "Make Basis Set" chooseme "Choose by Hand" byHand

    # 3. The set made, or, when that failed or the user declined, the
    #    user's choice.
    if {$aGlobal(i_message3Buttons) == 1} {
        set path [MakeBasisSet [BasisDirectoryForMaking] $kind $data]
        if {$path ne ""} {
            return $path
        }
    }
    SelectBasis
    return $aControl(filbas=)
}

# MakeBasisSet --
#     Simulates a basis set for the data with forgeset, under the
#     conventional name, while a meter shows that the work goes on.
# Arguments:
#     directory  where the set goes, an absolute path
#     kind       the data (a DataKind with field and echo time)
#     data       forgeset's description of the data (its --data answer)
# Results:
#     The path of the new basis file; "" when forgeset failed, after the
#     user has been told why.
proc MakeBasisSet {directory kind data} {
    global aGlobal frame

    # 1. The window: what is being made, a meter and no way to close it
    #    half-way (the run takes seconds).
    catch {grab release .}
    set w .makeBasisSet
    set frame(makeBasisSet) $w
    MakeTopLevel $w 10 "Making a Basis Set"
    wm minsize $w 420 160
    IgnoreCloseRequest $w
    label $w.label -justify left -text "forgeset is simulating the basis\
        set\n     [dict get $data name]\nfor your data: [KindPhrase\
        $data].\n\nThis takes about a second."
    tixMeter $w.meter -value 0 -text "0%"
    pack $w.label -side top -anchor w -padx 10 -pady 10
    pack $w.meter -side top -anchor center -padx 10 -pady 10

    # 2. forgeset, while the meter moves.
    MakeBasisMeter $w.meter [clock milliseconds]
    lassign [RunForgesetMake $directory $kind] path failure
    after cancel $aGlobal(i_makeBasisMeter)
    $w.meter configure -value 1.0 -text "100%"
    DestroyWindowElaborately $w .

    # 3. The file made, or why not.
    if {$failure eq ""} {
        return $path
    }
    Message2Buttons "Basis Set Not Made" left "forgeset could not make a\
        basis set for your data:\n\n$failure\n\nPlease choose a basis set\
        by hand." OK 1
    return ""
}

# RunForgesetMake --
#     Runs forgeset to simulate a basis set for the data, in the background
#     while the event loop goes on (a window's meter keeps moving), and
#     checks what it made.
# Arguments:
#     directory  where the set goes, an absolute path
#     kind       the data (a DataKind with field and echo time)
# Results:
#     A list: the path of the new basis file and "", or "" and why forgeset
#     failed.
proc RunForgesetMake {directory kind} {
    global aGlobal

    # 1. forgeset in the background, its standard error in a file of the
    #    work directory.  Every argument is an option or an absolute path,
    #    so none is taken for a redirection.
    set errorPath $aGlobal(i_uniqueDirectorySlash)forgeset-error
    set command [list [ForgesetPath] --make $directory {*}[DataOptions $kind]]
    set aGlobal(i_makeBasisOutput) ""
    set aGlobal(i_makeBasisDone) 0
    set failure ""
    # A program that cannot be started is reported below.
    if {[catch {open |[list {*}$command 2> $errorPath] r} channel]} {
        set failure $channel
    } else {
        fconfigure $channel -blocking 0
        fileevent $channel readable [list MakeBasisRead $channel]
        while {$aGlobal(i_makeBasisDone) == 0} {
            vwait aGlobal(i_makeBasisDone)
        }
        fconfigure $channel -blocking 1
        # A non-zero exit status is reported by close.
        if {[catch {close $channel} message]} {
            set failure $message
        }
        if {[file isfile $errorPath] && [file size $errorPath] > 0} {
            set failure [string trim [ReadErrorFile $errorPath]]
        }
    }

    # 2. The file made.
    set path [string trimright $aGlobal(i_makeBasisOutput) \n]
    if {$failure eq "" && ([string first $directory/ $path] != 0
            || ![file isfile $path])} {
        set failure "forgeset gave no basis file: $path"
    }
    if {$failure ne ""} {
        return [list "" $failure]
    }
    return [list $path ""]
}

# MakeBasisRead --
#     Collects what forgeset writes on its standard output, until its end.
# Arguments:
#     channel  the pipe from forgeset
# Results:
#     None.  aGlobal(i_makeBasisDone) becomes 1 at the end.
proc MakeBasisRead {channel} {
    global aGlobal
    # A pipe that fails to read has ended too; close reports the outcome.
    if {[catch {read $channel} text] || [eof $channel]} {
        fileevent $channel readable {}
        set aGlobal(i_makeBasisDone) 1
        return
    }
    append aGlobal(i_makeBasisOutput) $text
    return
}

# MakeBasisMeter --
#     Moves the meter of MakeBasisSet on, ten times a second, towards its
#     end: the run takes about a second, the meter shows that it goes on.
# Arguments:
#     meter  the meter
#     start  when the run began, in milliseconds
# Results:
#     None.
proc MakeBasisMeter {meter start} {
    global aGlobal
    set seconds [expr {([clock milliseconds] - $start) / 1000.0}]
    set fraction [expr {min(0.99, 1.0 - exp(-$seconds / 0.5))}]
    $meter configure -value $fraction \
        -text "[expr {round(100 * $fraction)}]%"
    set aGlobal(i_makeBasisMeter) \
        [after 100 [list MakeBasisMeter $meter $start]]
    return
}

# ConfirmBasisFits --
#     Before the analysis: a basis set that does not fit the data (field,
#     echo time or sequence) is questioned; the user may use it anyway,
#     choose another or have one made.  Repeated until the set fits or
#     the user takes it.
# Arguments:
#     None.
# Results:
#     None.  aControl(filbas=) (and guiDefaults(i_basisPath) after a new
#     choice) hold the basis set to use.  Nothing is asked when the data's
#     field or echo time is unknown or forgeset cannot answer.
proc ConfirmBasisFits {} {
    global aGlobal aControl guiDefaults
    while 1 {
        # 1. The set judged against the data.
        set kind [DataKind]
        if {![DataKindKnown $kind]} {
            return
        }
        set path [string trim $aControl(filbas=) " '"]
        set answer [lindex [DescribeBasisFiles [list $path] $kind] 0]
        if {$answer eq "" || [dict get $answer fits] eq "1"} {
            return
        }
        set data [lindex [ForgesetAnswer [list --data \
            {*}[DataOptions $kind]]] 0]
        if {$data eq "" || ![dict exists $data name]} {
            return
        }

        # 2. What does not fit, and the question.
        set words {}
        foreach word [split [dict get $answer mismatch] ,] {
            lappend words [dict get {field "field strength" echot "echo time"
                sequence sequence} $word]
        }
        set verb does
        if {[llength $words] > 1} {
            set verb do
            set words "[join [lrange $words 0 end-1] ", "] and\
                [lindex $words end]"
        } else {
            set words [lindex $words 0]
        }
        Message3Buttons "Basis Set Does Not Fit" 3 . "Your basis\
            set\n$path\nwas made for [KindPhrase $answer],\nbut your data\
            are [KindPhrase $data].\n\nIts $words $verb not fit the data:\
            the concentrations would come out wrong." left "Click on \"Make\
            One\" to have forgeset simulate a basis set that fits (it\
            takes about a second):\n     [dict get $data name]\n\nClick on\
            \"Choose Another\" to select another basis set.\n\nClick on\
            \"Use It Anyway\" to analyze with this basis set all the same." \
            left "Make One" chooseme "Choose Another" another \
            "Use It Anyway" quit

        # 3. The answer.
        switch -- $aGlobal(i_message3Buttons) {
            1 {
                set made [MakeBasisSet [BasisDirectoryForMaking] $kind $data]
                if {$made ne ""} {
                    set aControl(filbas=) $made
                    set guiDefaults(i_basisPath) $made
                }
            }
            2 {
                SelectBasis
            }
            default {
                return
            }
        }
    }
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
        if {![FiniteNumber $a] || ![FiniteNumber $b]} {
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

# FiniteNumber --
#     Whether a text is a finite number: "nan", "inf" and values beyond
#     the range of a double (1e400) are not, whatever their form.
# Arguments:
#     text  the text
# Results:
#     1 or 0.
proc FiniteNumber {text} {
    if {![string is double -strict $text]} {
        return 0
    }
    # A NaN cannot even be compared, which is the answer too.
    if {[catch {expr {abs($text) < Inf}} finite]} {
        return 0
    }
    return $finite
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
