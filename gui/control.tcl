# control.tcl --
#
#     Control parameters: the namelist model of the analysis parameters.
#     The vocabulary of valid parameter names and their types, the rules
#     that complete and normalise the parameters before they are written,
#     the namelist body built from them and the control file that Quenfit
#     reads; the initialisation of the parameters of each analysis from the
#     control defaults, the converter's starting parameters and the data's
#     header information; the essential parameters asked from the user when
#     the data do not supply them; and the small text procedures shared with
#     the save-directory naming.
#
#     Owns the arrays aControl, aControlInitial, aExtraInfomet and
#     aExtraInfoh2o; the aGlobal keys of the vocabulary (i_namelistNames,
#     i_namelistCharacterNames, i_namelistLogicalNames, i_illegalRhs,
#     i_illegalLhs, i_notForControlDefaults), i_namelistBody, i_valueEntry,
#     the flags and channels of the files read at initialisation
#     (i_existsExtraInfo*, i_idExtraInfo*, i_singleVoxel,
#     i_controlDefaultsExists, i_idControlDefaults, i_cpStartExists,
#     i_idCpStart); and the frame element valueEntry.

# ---------------------------------------------------------------------------
# The vocabulary
# ---------------------------------------------------------------------------

# InitializeNamelistNames --
#     Sets the vocabulary of the control parameters: the names of the
#     character and logical parameters, all valid names (character, then
#     logical, then numeric), the patterns of characters that the editor
#     refuses in values and in keys, and the names that are never saved as
#     control defaults.  Run once at start-up.
# Arguments:
#     None.
# Results:
#     None.  Side effects: the aGlobal keys of the vocabulary are set.
proc InitializeNamelistNames {} {
    global aGlobal

    # 1. The 44 character parameters.
    set aGlobal(i_namelistCharacterNames) {
        chbcal chcali chcol chcomb chcom2 chext2 chgam chgrsh chkeep chless
        chlsha chmore chnols chnot1 chnot2 chomit chpmet chrato chrow chsdsh
        chsdt2 chsimu chslic chuse1 filbas filcoo filcor filcsv filh2o filpri
        filps filraw filtab nameac namrel norato pgnorm savdir sptype srch2o
        srcraw synus1 title wsmet
    }

    # 2. The 44 logical parameters.
    set aGlobal(i_namelistLogicalNames) {
        absval accept_alpbmn accept_step2 areaba_orig_basisf asymlp badref
        bascal basout ccntrl chksim conc3f doecc dofull dorefs dowatr dows
        dozero eccdon endpha fixshf forecc gauss_rt2 gshgua landsc ldump
        nobase nobasi onlyco quick reflac roomt scasim sidump sitayl
        skip_step3 smtail subbas unsupr useany useglc usemxb usinfl year4d
        vitro
    }

    # 3. All 307 names: the two lists above, then the 219 numeric ones.
    set numericNames {
        iareaw iauto iaverg icolen icolsk icolst idgppm idump ietcou imethd
        incsmx ipage2 ipdump ipowph ipowrg irowen irowsk irowst isdbol islice
        iter_dump lbasis lcoord lcoraw lcsv lh2o lprint lps lraw ltable
        mdalpb mdegp3 mermes mfndal minter miter mnsamp mpower mrepha n1hmet
        nback nbas_ccf nbckmn ncalib nchgam nchles nchlin ncombi ndcols ndegz
        ndgppm ndrows ndslic neach next2 ngrsh nkeep nlshap nnolsh nnorat
        nnot1 nnot2 nomit nratio nrefpk nrf2mn nsdsh nsdt2 nshift nsidmn
        nsidmx nsimul nsubtk ntitle nunfil nuse1 nvoxsk nwsend nwsst alext2
        alpbmn alpbmx alpbpn alpbst alphab_dump alphas_dump alpsmn alpsmx
        alpsst alsdsh alsdt2 atth2o attmet bwtolr conrel cosmin ddegp3 ddgpmq
        ddgzmq deext2 degmax degppm degzer deltat desdsh desdt2 dfldmq dgppmn
        dgppmx dkngam dkntmn drt2mq dshfmq dshpat echot exrt2 fcalib fcsum
        fh2omx fmain_power fother_power frepha fstpmq fwhh2o fwhmba fwhmmn
        fwhmmx fwhmsm fwhmst hifmm hwdwat hzpgam hzpppm hzref pageht pagewd
        pmqst pmqstl pnalpb power ppmbas ppmcen ppmend ppmend_phalip ppmgap
        ppmh2o ppmmet ppmpos ppmref ppmsep ppmshf ppmsig ppmst ppmst_phalip
        ppm_truncate_max ppm_truncate_min ppm_water_range ppm_water_tol
        prmnmx ptlabl ptoutp pttitl ralimn ralinc r_areaba ratipm rbackg
        rbasmx rconvr rdalpb rfwbas rfwhcc rfwhm rfwhmst_ccf rfwhst rgbbol
        rgberr rgblin rgbrat rhlabl rhoutp rhtitl rhvers rincrs rincsh rlesmo
        rlrntz rmqdec rmqinc rpenmx rpmqmn rpowmq rrt2mq rsdgp3 rsdsam rshfmq
        rstpmn rstpmx rwfont sddegp sddegz sdgrsh sdmshf sdshmn sdshmx sdsmoo
        shifmn shifmx temm thrlin wconc wdline wsppm xleft xright xstep
        xtrpmx ybott ytop
    }
    set aGlobal(i_namelistNames) [concat $aGlobal(i_namelistCharacterNames) \
        $aGlobal(i_namelistLogicalNames) $numericNames]

    # 4. Runs of characters refused right and left of the "=" (matched
    #    without regard to case).
    set aGlobal(i_illegalRhs) {([^-*+. falsetrudg0-9])+}
    set aGlobal(i_illegalLhs) {([^ =,_)(a-z0-9])+}

    # 5. Names that belong to one data set only and are never saved as
    #    control defaults.
    set aGlobal(i_notForControlDefaults) {
        echot filbas filcoo filcor filcsv filh2o filpri filps filraw filtab
        icolst icolen irowen irowst islice lcoord lcoraw lcsv lh2o lprint lps
        lraw ltable ndcols ndrows ndslic savdir srch2o srcraw title
    }
    foreach key {i_namelistCharacterNames i_namelistLogicalNames
            i_notForControlDefaults} {
        set aGlobal($key) [list {*}$aGlobal($key)]
    }
    return
}

# ---------------------------------------------------------------------------
# Text procedures
# ---------------------------------------------------------------------------

# LinkWithUnderline --
#     Compacts a text: its words (separated by blanks, tabs, line feeds or
#     carriage returns) joined by single underscores.
# Arguments:
#     text  the text
# Results:
#     The compacted text; "" for an empty or blank text.
proc LinkWithUnderline {text} {
    return [join [regexp -all -inline {[^ \t\n\r]+} $text] _]
}

# NoWhitespace --
#     A text with every blank, tab, line feed and carriage return removed.
# Arguments:
#     text  the text
# Results:
#     The text without white space.
proc NoWhitespace {text} {
    return [join [regexp -all -inline {[^ \t\n\r]+} $text] ""]
}

# Index2Name --
#     The parameter name of a control-parameter key: the text before the
#     subscript or before the "=", in lower case.
# Arguments:
#     key  a key such as ppmst= or chsimu(2)=
# Results:
#     The name, or -1 when the key has none (no "=", or "=" first, or a
#     subscript first).
proc Index2Name {key} {
    set equal [string first = $key]
    set paren [string first ( $key]
    if {$paren > 0 && $paren < $equal} {
        set end $paren
    } else {
        set end $equal
    }
    if {$end > 0} {
        return [string tolower [string range $key 0 [expr {$end - 1}]]]
    }
    return -1
}

# IsNumber --
#     Tells whether a text is a number that expr can compare.
# Arguments:
#     text  the text
# Results:
#     1 or 0.
proc IsNumber {text} {
    return [string is double -strict $text]
}

# DiffersFromOne --
#     Tells whether a parameter value differs from 1: numerically when the
#     value is a number (1.0 equals 1), textually otherwise.
# Arguments:
#     value  the value
# Results:
#     1 or 0.
proc DiffersFromOne {value} {
    if {[IsNumber $value]} {
        return [expr {$value != 1}]
    }
    return [expr {$value ne "1"}]
}

# ---------------------------------------------------------------------------
# Completing and writing the parameters
# ---------------------------------------------------------------------------

# ReplaceQuotesAControl --
#     Normalises every character parameter: white space and apostrophes at
#     both ends are removed, and the value is enclosed in one apostrophe on
#     each side.  Running it again changes nothing.
# Arguments:
#     None.
# Results:
#     None.  Side effects: aControl.
proc ReplaceQuotesAControl {} {
    global aControl aGlobal
    foreach key [array names aControl] {
        if {[Index2Name $key] in $aGlobal(i_namelistCharacterNames)} {
            set value [string trim $aControl($key) " \t\n\r"]
            set aControl($key) '[string trim $value ']'
        }
    }
    return
}

# PairInnerQuotesAControl --
#     Doubles the apostrophes inside the title, as the namelist reader
#     expects inside a quoted text.  The names of files and directories
#     keep single apostrophes unless one of them could end the value early
#     (NamelistText): a name such as "a', lprint= 6" would otherwise give
#     the analysis parameters of its own.  These parameters are never saved
#     as control defaults, so the doubled form never comes back.  The names
#     that Globals2AControl supplies are completed first, so that they are
#     written in the same form.  Not idempotent: run once per control file,
#     after ReplaceQuotesAControl.
# Arguments:
#     None.
# Results:
#     None.  Side effects: aControl.
proc PairInnerQuotesAControl {} {
    global aControl
    Globals2AControl
    set names {filbas filcoo filcor filcsv filh2o filpri filps filraw filtab
        savdir srch2o srcraw}
    foreach key [array names aControl] {
        set name [Index2Name $key]
        if {$name eq "title"} {
            set value [string trim $aControl($key) ']
            set aControl($key) '[string map {' ''} $value]'
        } elseif {$name in $names} {
            set value [string trim $aControl($key) ']
            set aControl($key) '[NamelistText $value]'
        }
    }
    return
}

# Globals2AControl --
#     Completes the parameters that follow from the settings: the basis
#     file, eddy-current correction off unless asked for, and the water
#     reference's RAW file exactly when eddy-current correction or water
#     scaling is on.
# Arguments:
#     None.
# Results:
#     None.  Side effects: filbas=, doecc= and filh2o= of aControl.
proc Globals2AControl {} {
    global aControl aGlobal guiDefaults

    # 1. A blank or quoted-empty basis file takes the basis path setting.
    if {![info exists aControl(filbas=)]
            || [string trim $aControl(filbas=) " '"] eq ""} {
        if {[info exists guiDefaults(i_basisPath)]} {
            set aControl(filbas=) $guiDefaults(i_basisPath)
        }
    }

    # 2. No eddy-current correction unless asked for.
    if {![info exists aControl(doecc=)]} {
        set aControl(doecc=) F
    }

    # 3. The water reference goes with eddy-current correction or water
    #    scaling, and only with them.  A value that names it already, also
    #    in the form that PairInnerQuotesAControl gave it, stays.
    if {$aControl(doecc=) eq "T"
            || ([info exists aControl(dows=)] && $aControl(dows=) eq "T")} {
        set path $aGlobal(i_pathRAWh2o)
        if {![info exists aControl(filh2o=)] || [string trim \
                $aControl(filh2o=) '] ni [list $path [NamelistText $path]]} {
            set aControl(filh2o=) $path
        }
    } else {
        unset -nocomplain aControl(filh2o=)
    }
    return
}

# Array2NamelistBody --
#     Rebuilds the namelist body from aControl: one line " key value" per
#     written parameter, the keys in dictionary order.  Logical switches
#     that are off are left out, and so are the eight multi-voxel
#     parameters when all of them that are present equal 1.
# Arguments:
#     ordering  increasing (the editor) or decreasing (the control file)
# Results:
#     None.  Side effects: aGlobal(i_namelistBody); aControl is completed
#     and its character values quoted first.
proc Array2NamelistBody {{ordering increasing}} {
    global aControl aGlobal

    # 1. Completion and quoting.
    Globals2AControl
    ReplaceQuotesAControl

    # 2. The multi-voxel keys are written all together or not at all.
    set multiVoxelKeys {ndcols= ndrows= ndslic= irowst= irowen= icolst=
        icolen= islice=}
    set writeMultiVoxel 0
    foreach key $multiVoxelKeys {
        if {[info exists aControl($key)] && [DiffersFromOne $aControl($key)]} {
            set writeMultiVoxel 1
        }
    }

    # 3. and 4. The decreasing order is the exact reverse of the increasing
    #    one.
    set keys [lsort -dictionary [array names aControl]]
    if {$ordering eq "decreasing"} {
        set keys [lreverse $keys]
    }

    # 5. The lines.
    set body ""
    foreach key $keys {
        set value $aControl($key)
        if {($key eq "doecc=" || $key eq "dows=") && $value eq "F"} {
            continue
        }
        if {!$writeMultiVoxel && $key in $multiVoxelKeys} {
            continue
        }
        append body " $key $value\n"
    }
    set aGlobal(i_namelistBody) $body
    return
}

# UnwritableParameter --
#     Finds a control parameter that no line of the control file can
#     carry: one whose key or value holds a line feed or a carriage return.
# Arguments:
#     None.
# Results:
#     "" when there is none; else a list of its key and the words that
#     name the character.
proc UnwritableParameter {} {
    global aControl
    foreach key [lsort -dictionary [array names aControl]] {
        set char [LineBreak "$key $aControl($key)"]
        if {$char ne ""} {
            return [list $key $char]
        }
    }
    return ""
}

# ParametersWritable --
#     Checks what the user may have typed in the control panel before the
#     analysis goes on: no parameter may hold a line break (the title,
#     above all), and the save directory, a name, no control character.
#     Each fault is explained in a message.
# Arguments:
#     None.
# Results:
#     1 when all is usable; 0 after a message, when the control panel is
#     to be shown again.
proc ParametersWritable {} {
    global aGlobal guiDefaults
    set color $guiDefaults(i_colorEntry)
    set unwritable [UnwritableParameter]
    if {$unwritable ne ""} {
        lassign $unwritable key char
        Message2Buttons "Unusable text" left "     The control parameter\
            [ShownName $key] holds $char, which the control file that\
            Quenfit reads cannot carry.\n\n     Click on \"OK\" and remove\
            it (in the TITLE field, or with \"View/Edit Control\
            Parameters\" in the \"Advanced Settings\" menu)." OK 1
        return 0
    }
    if {[info exists aGlobal(i_saveDirectory)]
            && [RefuseName $aGlobal(i_saveDirectory) "Save Directory"\
                "Click on \"OK\" and correct the Save Directory in the\
                $color field of the control panel (or leave the field\
                blank to save nothing)."]} {
        return 0
    }
    return 1
}

# OutputControlFile --
#     Writes the control file that Quenfit reads: " $QUENFT", the namelist
#     body as last built, " $END".
# Arguments:
#     None.
# Results:
#     None.  A file that cannot be opened, written or closed completely (a
#     full disk) ends the program through ErrorExit, so that the analysis
#     never starts on a truncated control file.  So does a parameter with a
#     line break, which the analysis would read as parameters of their own:
#     the names and texts that reach the parameters are refused where they
#     enter, so that this never happens.
proc OutputControlFile {} {
    global aGlobal

    # The last line of defence.
    set unwritable [UnwritableParameter]
    if {$unwritable ne ""} {
        lassign $unwritable key char
        ErrorExit "The control file is not written: the parameter\
            [ShownName $key] holds $char."
    }

    # 1. Created or emptied, permissions 0644.
    set channel [OpenWriteTruncate $aGlobal(i_pathControl) 644]
    fconfigure $channel -translation lf

    # 2. and 3. The lines.  The body ends with a line feed.
    set text " \$QUENFT\n$aGlobal(i_namelistBody) \$END\n"
    # A write or the flush at closing fails when the disk is full.
    if {[catch {puts -nonewline $channel $text} message]} {
        catch {close $channel}
        ErrorExit $message
    }
    # 4. Only the close shows whether the buffered text reached the file.
    if {[catch {close $channel} message]} {
        ErrorExit $message
    }
    return
}

# ---------------------------------------------------------------------------
# Initialising the parameters of an analysis
# ---------------------------------------------------------------------------

# IsTrueCsi --
#     Tells whether the data are a true multi-voxel set.  Multi-channel data
#     whose channels are combined into one spectrum (iaverg= 1, 3, 31 or 32)
#     are not, whatever their dimensions.
# Arguments:
#     None.
# Results:
#     1 when any of ndrows=, ndcols=, ndslic= differs from 1, else 0.
proc IsTrueCsi {} {
    global aControl
    if {[info exists aControl(iaverg=)]
            && $aControl(iaverg=) in {1 3 31 32}} {
        return 0
    }
    foreach key {ndrows= ndcols= ndslic=} {
        if {[info exists aControl($key)] && [DiffersFromOne $aControl($key)]} {
            return 1
        }
    }
    return 0
}

# FixMultiVoxelDimensions --
#     Makes the dimensions and the selected columns, rows and slice usable:
#     missing or non-numeric values and numbers below 1 become 1, and a
#     selection beyond its dimension is brought back to it.  A start above
#     its end is not swapped, and values that are not whole stay.
# Arguments:
#     None.
# Results:
#     None.  Side effects: the eight multi-voxel keys of aControl.
proc FixMultiVoxelDimensions {} {
    global aControl

    # 1. Every value a number of at least 1.
    foreach key {ndcols= ndrows= ndslic= icolst= icolen= irowst= irowen=
            islice=} {
        if {![info exists aControl($key)] || ![IsNumber $aControl($key)]
                || $aControl($key) < 1} {
            set aControl($key) 1
        }
    }

    # 2. to 4. Selections within their dimensions.
    foreach {limit keys} {ndcols= {icolst= icolen=} ndrows= {irowst= irowen=}
            ndslic= {islice=}} {
        foreach key $keys {
            if {$aControl($key) > $aControl($limit)} {
                set aControl($key) $aControl($limit)
            }
        }
    }
    return
}

# InitializeBlockDataVariable --
#     Gives a parameter its default when it is missing, and removes the
#     apostrophes at both ends of its value in every case (a title read
#     from a file between apostrophes loses them here).
# Arguments:
#     key    the key
#     value  the default
# Results:
#     None.  Side effects: aControl($key).
proc InitializeBlockDataVariable {key value} {
    global aControl
    if {![info exists aControl($key)]} {
        set aControl($key) $value
    }
    set aControl($key) [string trim $aControl($key) ']
    return
}

# InitializeEssentialBlockDataVariables --
#     Supplies the thirteen parameters on which the rest of the program
#     relies, each only when it is missing.
# Arguments:
#     None.
# Results:
#     None.  Side effects: aControl.
proc InitializeEssentialBlockDataVariables {} {
    global aControl
    InitializeBlockDataVariable title= " "
    InitializeBlockDataVariable ppmst= 4.0
    InitializeBlockDataVariable doecc= F
    InitializeBlockDataVariable dows= F
    InitializeBlockDataVariable ndrows= 1
    InitializeBlockDataVariable ndcols= 1
    InitializeBlockDataVariable ndslic= 1
    InitializeBlockDataVariable irowst= 1
    InitializeBlockDataVariable irowen= $aControl(ndrows=)
    InitializeBlockDataVariable icolst= 1
    InitializeBlockDataVariable icolen= $aControl(ndcols=)
    InitializeBlockDataVariable islice= 1

    # A long echo time leaves less signal far upfield: single spectra with
    # an echo time above 100 ms end at 1.0 ppm.
    set ppmend 0.2
    if {![IsTrueCsi] && [info exists aControl(echot=)]
            && [IsNumber $aControl(echot=)] && $aControl(echot=) > 100.0} {
        set ppmend 1.0
    }
    InitializeBlockDataVariable ppmend= $ppmend
    return
}

# CloseKeptChannel --
#     Closes a read channel kept in aGlobal from an earlier initialisation
#     and forgets it, so that a channel name reused since is never closed.
# Arguments:
#     key  the aGlobal key of the channel
# Results:
#     None.
proc CloseKeptChannel {key} {
    global aGlobal
    if {[info exists aGlobal($key)]} {
        # The channel may have been closed by CloseTemporaryChannels.
        catch {close $aGlobal($key)}
        unset aGlobal($key)
    }
    return
}

# ReadSettingsFile --
#     Opens a settings-array file for reading and adds its entries to an
#     array, without tilde conversion and skipping blank values.  The
#     channel is kept open in aGlobal, as the other channels of the
#     analysis are.
# Arguments:
#     path        the file
#     arrayName   name of the global array to fill
#     channelKey  the aGlobal key for the channel
# Results:
#     1 when the file was opened and read, 0 when it could not be opened.
proc ReadSettingsFile {path arrayName channelKey} {
    global aGlobal
    CloseKeptChannel $channelKey
    # A missing or unreadable file only means that this source is skipped.
    if {[catch {open $path r} channel]} {
        return 0
    }
    set aGlobal($channelKey) $channel
    ReadArray $arrayName $channel 0 1
    return 1
}

# RebindMultiVoxelFields --
#     Makes the control panel's fields that show the eight multi-voxel
#     parameters show their new values: each is bound to its element again.
# Arguments:
#     None.
# Results:
#     None.
proc RebindMultiVoxelFields {} {
    set keys {ndcols= icolst= icolen= ndrows= irowst= irowen= ndslic= islice=}
    set windows [list .offerControl]
    while {[llength $windows] > 0} {
        set windows [lassign $windows window]
        lappend windows {*}[winfo children $window]
        # Only some widgets have a text variable.
        if {[catch {$window cget -textvariable} variable]} {
            continue
        }
        regsub {^::} $variable "" variable
        if {[regexp {^aControl\((.*)\)$} $variable -> key]
                && $key in $keys} {
            $window configure -textvariable $variable
        }
    }
    return
}

# InitializeAControl --
#     Builds the control parameters of an analysis.  Later sources override
#     earlier ones: the essential defaults, the user's control-defaults
#     file, the converter's starting parameters (cpStart), the echo time of
#     the header information, and the settings that are fixed for every
#     analysis (all rows and columns selected, a matching basis set, the
#     work-directory paths of the PostScript output and the RAW file).
# Arguments:
#     doScanConv  1: choose and convert new data first; 0: rebuild the
#                 parameters from the data already converted
# Results:
#     None.  Side effects: aControl, aControlInitial, the header arrays
#     aExtraInfomet and aExtraInfoh2o, the offered save directory, and the
#     aGlobal flags and channels of the files read.
proc InitializeAControl {doScanConv} {
    global aControl aControlInitial aGlobal guiDefaults \
        aExtraInfomet aExtraInfoh2o

    # 1. The data type is asked for when none is usable, and always when
    #    conversions are being tested.
    if {$doScanConv == 1 && [FidTypeNeedsAsking]} {
        SelectFidType
    }

    # 2. The data file, chosen and converted.
    if {$doScanConv == 1} {
        ScanConv met
    }

    # 3. The preprocessor directory of the data type.
    set preprocessorDirectory $aGlobal(i_writeAccessDirectory)/[string \
        tolower $guiDefaults(i_fidType)]/preprocessors
    set guiDefaults(i_preprocessorDirectory) $preprocessorDirectory
    MakeDirectory $preprocessorDirectory

    # 4. A preprocessor runs only from the directory of the current data
    #    type, before any converter output is read.
    if {[info exists guiDefaults(i_preprocessorPath)]
            && [file dirname $guiDefaults(i_preprocessorPath)] eq
                $preprocessorDirectory
            && [file isfile $guiDefaults(i_preprocessorPath)]} {
        RunPreprocessor
    } else {
        set guiDefaults(i_preprocessorPath) "$preprocessorDirectory/ "
    }

    # 5. A fresh start.  A field of the open control panel bound to an
    #    element makes the element again at once with the value it shows;
    #    the totals, the start of the selection and the title are settled
    #    here, the end indexes below.
    array unset aControl
    set aControl(ndcols=) 1
    set aControl(ndrows=) 1
    set aControl(ndslic=) 1
    set aControl(irowst=) 1
    set aControl(icolst=) 1
    set aControl(islice=) 1
    set aControl(title=) " "

    # 6. The header information of both data sets.
    foreach type {met h2o} {
        array unset aExtraInfo$type
        array set aExtraInfo$type {}
        set aGlobal(i_existsExtraInfo$type) [ReadSettingsFile \
            $aGlobal(i_pathExtraInfo$type) aExtraInfo$type i_idExtraInfo$type]
    }

    # 7. Single-voxel data say so.
    set aGlobal(i_singleVoxel) 0
    if {[info exists aExtraInfomet(singleVoxel)]} {
        set aGlobal(i_singleVoxel) $aExtraInfomet(singleVoxel)
    }

    # 8. The save directory offered, from the header information.
    InitializeSaveDirectory

    # 9. and 10. The user's control defaults.
    if {![info exists guiDefaults(i_controlDefaultsPath)]} {
        set guiDefaults(i_controlDefaultsPath) \
            "$aGlobal(i_controlDefaultsDirectory)/ "
    }
    # A path from the settings file is taken literally: never as ~user,
    # never as a command pipeline.
    set path $guiDefaults(i_controlDefaultsPath)
    if {[string index $path 0] ne "/"} {
        set path ./$path
    }
    if {[file isfile $path]} {
        set aGlobal(i_controlDefaultsExists) \
            [ReadSettingsFile $path aControl i_idControlDefaults]
    } else {
        set aGlobal(i_controlDefaultsExists) 0
    }

    # 11. The converter's starting parameters override them.
    set aGlobal(i_cpStartExists) \
        [ReadSettingsFile $aGlobal(i_pathCpStart) aControl i_idCpStart]

    # 12. The echo time of the header overrides both files.
    if {[info exists aExtraInfomet(echot)]} {
        set aControl(echot=) $aExtraInfomet(echot)
    }

    # 13. The essential defaults.
    InitializeEssentialBlockDataVariables

    # 14. Every analysis starts with all rows and columns selected, and a
    #     selection that the sources gave lies within the data.
    set aControl(irowen=) $aControl(ndrows=)
    set aControl(icolen=) $aControl(ndcols=)
    FixMultiVoxelDimensions

    # 15. An open control panel shows the new values, the ppm range too.
    if {[winfo exists .offerControl]} {
        RebindMultiVoxelFields
        BindPpmControls
    }

    # 16. A basis set that matches the sequence and echo time.
    InitializeBasisPath

    # 17. The work directory's files, whatever the sources said.
    set aControl(filps=) $aGlobal(i_pathPs)
    set aControl(filraw=) $aGlobal(i_pathRAWmet)

    # 18. No value keeps white space at its ends.
    foreach key [array names aControl] {
        set aControl($key) [string trim $aControl($key)]
    }

    # 19. The starting point, for telling later what the user changed.
    array unset aControlInitial
    array set aControlInitial [array get aControl]
    return
}

# ---------------------------------------------------------------------------
# Essential parameters
# ---------------------------------------------------------------------------

# EssentialCps --
#     Asks for each of the three parameters that describe the raw data
#     (points, time between points, centre frequency) that is missing.
# Arguments:
#     window  the window to return to when a dialog closes
# Results:
#     None.  nunfil=, deltat= and hzpppm= are present afterwards.
proc EssentialCps {window} {
    global aControl aGlobal
    set questions [list \
        nunfil= NUNFIL 6 integer "NUNFIL, the number of complex pairs in\
            your time-domain \"fid\".\n\n     (This is usually a power of\
            2, e.g., 1024 or 2048.)" \
        deltat= DELTAT 10 decimal "DELTAT, the time spacing (in seconds)\
            between your complex time-domain data points.\n\n     (Typical\
            values are 0.001, 0.0005 or 0.0004)" \
        hzpppm= HZPPPM 10 decimal "HZPPPM, the center frequency in MHz.\nThis\
            is 42.58 times your field strength, in Tesla.\n\n     Typical\
            values are 63.87 (for 1.5 T), or 100.1 (for 2.35 T).\nHowever,\
            you should use the value (to 4 significant figures) from your\
            scanner's output."]
    foreach {key name width kind text} $questions {
        if {![info exists aControl($key)]} {
            ValueEntry $text $name $width $kind $window
            set aControl($key) $aGlobal(i_valueEntry)
        }
    }
    return
}

# NormalizedValue --
#     Checks an entered value against its kind and gives its normalised
#     form: a whole number without decimal point for an integer, a
#     floating-point number of at most 12 significant digits that always
#     shows a decimal point or an exponent for a decimal, the text itself
#     for a string.  Numbers are read in plain decimal notation only.
# Arguments:
#     text  the entered text
#     kind  integer, decimal or string
# Results:
#     A list: 1 and the normalised value, or 0 and "".
proc NormalizedValue {text kind} {
    if {$kind eq "string"} {
        return [list 1 $text]
    }
    set text [string trim $text]
    # The notation is checked before anything reads it as a number, so
    # that neither expressions nor octal or hexadecimal forms get through.
    if {![regexp {^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$} $text]
            || [scan $text %f number] != 1 || abs($number) == Inf} {
        return [list 0 ""]
    }
    if {$kind eq "integer"} {
        set whole [expr {round($number)}]
        if {abs($number - $whole) >= 0.001} {
            return [list 0 ""]
        }
        return [list 1 $whole]
    }
    set value [format %.12g $number]
    if {![regexp {[.eE]} $value]} {
        append value .0
    }
    return [list 1 $value]
}

# ValueEntry --
#     Asks for one parameter value in a small modal dialog and accepts only
#     a value of the right kind; there is no way to cancel.
# Arguments:
#     text    the instruction text
#     name    the parameter name as shown, e.g. NUNFIL
#     width   width of the entry field in characters
#     kind    integer, decimal or string
#     window  the window to return to
# Results:
#     None.  aGlobal(i_valueEntry) holds the accepted, normalised value.
#     A kind other than the three ends the program.
proc ValueEntry {text name width kind window} {
    global aGlobal guiDefaults frame
    set color $guiDefaults(i_colorEntry)

    # 1. The window.
    set w .valueEntry
    set frame(valueEntry) $w
    MakeTopLevel $w 5 "Enter parameter value"
    wm minsize $w 641 350
    IgnoreCloseRequest $w

    # 2. The instructions.
    message $w.message -aspect 1000 -justify left -text "     Click on the\
        $color field below and enter\n$text\n\n     Click on \"OK\" below\
        when you have finished."
    pack $w.message -side top -anchor w

    # 3. The field, starting as one blank.
    set aGlobal(i_valueEntry) " "
    frame $w.value
    label $w.value.label -text "$name ="
    entry $w.value.entry -width $width -relief sunken -background $color \
        -textvariable aGlobal(i_valueEntry)
    pack $w.value.label $w.value.entry -side left
    pack $w.value -side top -anchor w -pady 10

    # 4. The answer.
    button $w.chooseme -text OK -command [list set aGlobal(i_ok) 1]
    pack $w.chooseme -side top
    focus $w.value.entry

    # 5. and 6. Until the entry is valid.
    while 1 {
        set aGlobal(i_ok) 0
        vwait aGlobal(i_ok)
        if {$kind ni {integer decimal string}} {
            puts stderr "***** Quengui programming error.\nIllegal type =\
                $kind\nin call to ValueEntry.\n"
            ExitDelete
        }
        lassign [NormalizedValue $aGlobal(i_valueEntry) $kind] valid value
        if {$valid} {
            set aGlobal(i_valueEntry) $value
            DestroyWindowElaborately $w $window
            return
        }
        Message2Buttons "Syntax Error" left "\nYour entry in the $color field\
            has a syntax error.\nIt is not a valid [string toupper $kind]\
            .\nClick on \"OK\" below, and correct your entry.\n" OK 1 $w
    }
}

# ---------------------------------------------------------------------------
# Namelist editor and validator
#
#     The control panel's "View/Edit Control Parameters": every control
#     parameter shown as one namelist line, exactly as it would go into the
#     control file, editable freely.  When the user accepts the text, a
#     line-by-line check either points at the first faulty line (message
#     and highlight) or replaces aControl by what the text says.  Nothing
#     of the text is applied before the whole text passes.
#
#     Owns the aGlobal keys i_namelistBodyTry, i_errorTag and i_errorLine
#     and the frame element editAControl.
# ---------------------------------------------------------------------------

# Line2Index --
#     The aControl key of a namelist line: the text up to and including its
#     first "=", without any white space, in lower case.
# Arguments:
#     line   the line
#     equal  the position of its first "="
# Results:
#     The key, for example ppmst= for "  PPMST = 4.2".
proc Line2Index {line equal} {
    return [string tolower [NoWhitespace [string range $line 0 $equal]]]
}

# EditAControlOk --
#     The editor's "OK": takes the whole text and checks it.
# Arguments:
#     textPath  the editor's text widget
# Results:
#     None.
proc EditAControlOk {textPath} {
    global aGlobal
    set aGlobal(i_namelistBodyTry) [$textPath get 1.0 end-1c]
    CheckNamelistBodyTry
    return
}

# EditAControlRestore --
#     The editor's "Restore": the text as it was when the editor opened.
# Arguments:
#     textPath  the editor's text widget
# Results:
#     None.
proc EditAControlRestore {textPath} {
    global aGlobal
    $textPath delete 1.0 end
    $textPath insert end $aGlobal(i_namelistBody)
    return
}

# EditAControl --
#     Opens the namelist editor over the control panel.
# Arguments:
#     None.
# Results:
#     None.  Returns when the control panel is gone; the editor itself
#     closes earlier, after a successful check (or through the window
#     manager, which applies nothing).
proc EditAControl {} {
    global aControl aGlobal frame

    # 1. and 2. The body, increasing; this also completes and quotes
    #    aControl itself.
    set aGlobal(i_errorTag) errorTag
    Array2NamelistBody increasing

    # 3. One line per parameter and some room, within limits.
    set height [WithinLimits [expr {[array size aControl] + 4}] 15 26]

    # 4. The window.
    set w .editAControl
    set frame(editAControl) $w
    MakeTopLevel $w 5 "View/Edit Control Parameters" +10+15
    wm minsize $w 905 730

    # 5. Instructions, the two buttons, the text and the restrictions.
    label $w.instructions -justify left -text "Below are the Control\
        Parameters that will be used in the CONTROL file.\nIf necessary, you\
        can change, add or delete these in the window below."
    pack $w.instructions -side top -anchor w
    set textPath $w.editor.text
    frame $w.fOk
    button $w.fOk.chooseme -text OK -command [list EditAControlOk $textPath]
    label $w.fOk.label -text "Click on \"OK\" when you are satisfied with the\
        values below."
    pack $w.fOk.chooseme $w.fOk.label -side left
    pack $w.fOk -side top -anchor w
    frame $w.fRestore
    button $w.fRestore.restore -text Restore \
        -command [list EditAControlRestore $textPath]
    label $w.fRestore.label -text "Click on \"Restore\" to cancel any changes\
        that you have made below."
    pack $w.fRestore.restore $w.fRestore.label -side left
    pack $w.fRestore -side top -anchor w
    ScrolledText $w.editor -width 128 -height $height -wrap none
    pack $w.editor -side top -fill both -expand 1
    $textPath insert end $aGlobal(i_namelistBody)
    set aGlobal(i_textPath) $textPath
    message $w.restrictions -justify left -aspect 1000 -text [join [list \
        "                                       Further restrictions for\
            editing above:" \
        "(1) filraw, filps, etc. contain temporary filenames assigned by\
            Quengui, and must not be changed." \
        "(2) Each line must contain exactly 1 assignment.  E.g., the 2\
            lines" \
        "          nomit=1" \
        "          chomit='Glyc'" \
        "     are allowed, but the single line" \
        "          nomit=1, chomit='Glyc'" \
        "     is not allowed." \
        "(3) Do not assign a value to the same Control Parameter element\
            twice.  (This is easy to see, since they are listed\
            alphabetically.)"] \n]
    pack $w.restrictions -side top -anchor w

    # 6. The editor lives as long as the control panel at most.
    if {[winfo exists .offerControl]} {
        tkwait window .offerControl
    }
    return
}

# NamelistError --
#     The message for a faulty namelist line.
# Arguments:
#     which  the letter of the failed test, A to H
#     line   the line as typed
#     match  the offending characters (tests G and H)
# Results:
#     The message text.
proc NamelistError {which line match} {
    global guiDefaults
    set edit "(First click \"OK\" below, and then edit out the\
        $guiDefaults(i_colorEntry) error.)"
    switch -- $which {
        A {
            return "The following input line has no assignment\
                (\"=\"):\n\n$line\n\nYour assignment must be on 1 line. \
                \nJust keep typing until the end; \ndo not break the line by\
                pressing \"Enter\".\n$edit"
        }
        B {
            return "The following input line has more than 1 assignment\
                (\"=\" signs):\n\n$line\n\nBreak the line into more than 1\
                line, \nso that there is exactly 1 assignment per\
                line.\n$edit"
        }
        C {
            return "The following input line does not start with a valid\
                Control Parameter name:\n\n$line\n\nCheck the Quenfit Manual\
                for the correct name.\n$edit"
        }
        D {
            return "The following line has nothing to the right of the\
                \"=\" sign:\n\n$line\n\nYour assignment must be on 1\
                line.\nJust keep typing until the end; \ndo not break the\
                line by pressing \"Enter\".\n$edit"
        }
        E {
            return "The following line has an odd number of \nsingle\
                quotes, or no single quotes:\n\n$line\n\nYour CHARACTER\
                strings must be enclosed in single quotes.\nYour assignment\
                must be on 1 line.\n$edit"
        }
        F {
            return "The following line assigns an illegal value to a LOGICAL\
                variable:\n\n$line\n\n(First click \"OK\" below, and then\
                replace the $guiDefaults(i_colorEntry) right-hand side with\
                \"T\" or \"F\".)"
        }
        G {
            return "The invalid character(s), \"$match\", are on right of the\
                \"=\" sign below:\n\n$line\n\nCheck the Quenfit Manual for\
                the variable type.\n$edit"
        }
        H {
            return "The invalid character(s), \"$match\", are on left of the\
                \"=\" sign below:\n\n$line\n\nCheck the Quenfit Manual for\
                the correct name.\n$edit"
        }
    }
    error "unknown namelist test $which"
}

# NamelistLineFault --
#     Checks one line of the editor's text.
# Arguments:
#     line  the line
# Results:
#     The empty list for a line that passes (or is skipped), else a list of
#     the failed test's letter and the offending characters.
proc NamelistLineFault {line} {
    global aGlobal

    # 1. Empty lines and single characters are passed over.
    if {[string length $line] <= 1} {
        return {}
    }

    # 2. An assignment.
    set equal [string first = $line]
    if {$equal < 0} {
        return A
    }

    # 3. One assignment only; a title may hold anything.
    set isTitleLine [expr {[string first title [string tolower $line]] >= 0}]
    if {!$isTitleLine && [string last = $line] != $equal} {
        if {!($equal < [string first ' $line]
                && [string last = $line] < [string last ' $line])} {
            return B
        }
    }

    # 4. A parameter of the vocabulary.
    set key [Line2Index $line $equal]
    set name [Index2Name $key]
    if {$name ni $aGlobal(i_namelistNames)} {
        return C
    }

    # 5. Something to assign.
    if {$equal == [string length $line] - 1} {
        return D
    }

    # 6. and 7. A value of the parameter's type, and a clean key.
    if {$name eq "title"} {
        return {}
    }
    set value [string range $line [expr {$equal + 1}] end]
    if {$name in $aGlobal(i_namelistCharacterNames)} {
        set quotes [regexp -all ' $value]
        if {$quotes == 0 || $quotes % 2 != 0} {
            return E
        }
    } elseif {$name in $aGlobal(i_namelistLogicalNames)} {
        set logical [string trimleft \
            [string trim [string tolower $value]] .]
        if {[string index $logical 0] ni {t f}} {
            return F
        }
    } elseif {[regexp -nocase -- $aGlobal(i_illegalRhs) $value match]} {
        return [list G $match]
    }
    if {[regexp -nocase -- $aGlobal(i_illegalLhs) $key match]} {
        return [list H $match]
    }
    return {}
}

# CheckNamelistBodyTry --
#     Checks the editor's text line by line.  The first faulty line is
#     highlighted and reported, and the editor stays open; a text without
#     faults replaces aControl and closes the editor.
# Arguments:
#     None.  Reads aGlobal(i_namelistBodyTry) and the editor's text widget
#     aGlobal(i_textPath).
# Results:
#     None.
proc CheckNamelistBodyTry {} {
    global aGlobal guiDefaults frame
    set textPath $aGlobal(i_textPath)
    set tag $aGlobal(i_errorTag)

    # 1. The highlight of the last check goes.
    if {$tag ni [$textPath tag names]} {
        $textPath tag configure $tag -background $guiDefaults(i_colorEntry)
    } elseif {[info exists aGlobal(i_errorLine)] && $aGlobal(i_errorLine) > 0} {
        $textPath tag remove $tag 1.0 end
    }
    set aGlobal(i_errorLine) 0

    # 2. and 3. The first faulty line; every line counts in the numbering.
    set number 0
    foreach line [split $aGlobal(i_namelistBodyTry) \n] {
        incr number
        set fault [NamelistLineFault $line]
        if {[llength $fault] > 0} {
            set aGlobal(i_errorLine) $number
            break
        }
    }

    # 4. A fault: the line is highlighted and the message shown; the user
    #    corrects the text.
    if {$aGlobal(i_errorLine) > 0} {
        $textPath tag add $tag $number.0 "$number.0 lineend"
        $textPath see $number.0
        lassign $fault which match
        Message2Buttons "Input Error" left [NamelistError $which $line $match] \
            OK 1 $frame(editAControl)
        return
    }

    # 5. No fault: the text becomes the parameters.
    NamelistBodyTry2Array
    DestroyWindowElaborately $frame(editAControl) .offerControl
    return
}

# NamelistBodyTry2Array --
#     Replaces aControl by the parameters of the editor's text.
# Arguments:
#     None.  Reads aGlobal(i_namelistBodyTry).
# Results:
#     None.  Side effects: aControl is rebuilt, the essential defaults are
#     supplied, and the basis path setting follows filbas=.  While the
#     control panel is open, its entry fields re-create the title and the
#     multi-voxel values they show when the text no longer holds them.
proc NamelistBodyTry2Array {} {
    global aControl aGlobal guiDefaults

    # 1. and 2. The parameters of the text; a later line for the same key
    #    replaces an earlier one.
    array unset aControl
    foreach line [split $aGlobal(i_namelistBodyTry) \n] {
        set equal [string first = $line]
        if {[string length $line] <= 1 || $equal <= 0
                || $equal == [string length $line] - 1} {
            continue
        }
        set key [Line2Index $line $equal]
        set value [string trim [string range $line [expr {$equal + 1}] end]]
        if {[Index2Name $key] in $aGlobal(i_namelistLogicalNames)} {
            switch -- [string tolower [string index \
                    [string trimleft $value .] 0]] {
                t {
                    set value T
                }
                f {
                    set value F
                }
            }
        }
        set aControl($key) $value
    }

    # 3. and 4. What the text no longer holds gets its default; the ppm
    #    spin controls show the new values.
    InitializeEssentialBlockDataVariables
    BindPpmControls

    # 5. The basis file: a readable one becomes the setting, anything else
    #    gives way to the setting.
    if {[info exists aControl(filbas=)]} {
        set path [string trim $aControl(filbas=) " '"]
        set absolute [AbsolutePath $path]
        if {[file isfile $absolute] && [file readable $absolute]} {
            set guiDefaults(i_basisPath) $path
            set guiDefaults(i_basisDirectory) [file dirname $absolute]
        } else {
            set aControl(filbas=) $guiDefaults(i_basisPath)
        }
    } else {
        set aControl(filbas=) $guiDefaults(i_basisPath)
    }

    # 6. The panel's basis field shows the setting.
    if {[winfo exists .offerControl.f4.eBasis]} {
        .offerControl.f4.eBasis configure -textvariable guiDefaults(i_basisPath)
        .offerControl.f4.eBasis xview end
    }
    return
}
