# standins.tcl --
#
#     Small stand-ins for the procedures and name lists of the control
#     parameters that the control panel, the preview and the namelist
#     editor call, for as long as the program does not define them itself.
#     Each is defined only when missing, so that the suites test the
#     program's own procedures as soon as they exist.  Source this after
#     StartProgram.

# The vocabulary of control parameters.
if {![info exists aGlobal(i_namelistNames)]} {
    set aGlobal(i_namelistCharacterNames) {chbcal chcali chcol chcomb chcom2
        chext2 chgam chgrsh chkeep chless chlsha chmore chnols chnot1 chnot2
        chomit chpmet chrato chrow chsdsh chsdt2 chsimu chslic chuse1 filbas
        filcoo filcor filcsv filh2o filpri filps filraw filtab nameac namrel
        norato pgnorm savdir sptype srch2o srcraw synus1 title wsmet}
    set aGlobal(i_namelistLogicalNames) {absval accept_alpbmn accept_step2
        areaba_orig_basisf asymlp badref bascal basout ccntrl chksim conc3f
        doecc dofull dorefs dowatr dows dozero eccdon endpha fixshf forecc
        gauss_rt2 gshgua landsc ldump nobase nobasi onlyco quick reflac roomt
        scasim sidump sitayl skip_step3 smtail subbas unsupr useany useglc
        usemxb usinfl year4d vitro}
    set aGlobal(i_namelistNames) [concat $aGlobal(i_namelistCharacterNames) \
        $aGlobal(i_namelistLogicalNames) {iareaw iauto iaverg icolen icolsk
        icolst idgppm idump ietcou imethd incsmx ipage2 ipdump ipowph ipowrg
        irowen irowsk irowst isdbol islice iter_dump lbasis lcoord lcoraw lcsv
        lh2o lprint lps lraw ltable mdalpb mdegp3 mermes mfndal minter miter
        mnsamp mpower mrepha n1hmet nback nbas_ccf nbckmn ncalib nchgam nchles
        nchlin ncombi ndcols ndegz ndgppm ndrows ndslic neach next2 ngrsh
        nkeep nlshap nnolsh nnorat nnot1 nnot2 nomit nratio nrefpk nrf2mn
        nsdsh nsdt2 nshift nsidmn nsidmx nsimul nsubtk ntitle nunfil nuse1
        nvoxsk nwsend nwsst alext2 alpbmn alpbmx alpbpn alpbst alphab_dump
        alphas_dump alpsmn alpsmx alpsst alsdsh alsdt2 atth2o attmet bwtolr
        conrel cosmin ddegp3 ddgpmq ddgzmq deext2 degmax degppm degzer deltat
        desdsh desdt2 dfldmq dgppmn dgppmx dkngam dkntmn drt2mq dshfmq dshpat
        echot exrt2 fcalib fcsum fh2omx fmain_power fother_power frepha fstpmq
        fwhh2o fwhmba fwhmmn fwhmmx fwhmsm fwhmst hifmm hwdwat hzpgam hzpppm
        hzref pageht pagewd pmqst pmqstl pnalpb power ppmbas ppmcen ppmend
        ppmend_phalip ppmgap ppmh2o ppmmet ppmpos ppmref ppmsep ppmshf ppmsig
        ppmst ppmst_phalip ppm_truncate_max ppm_truncate_min ppm_water_range
        ppm_water_tol prmnmx ptlabl ptoutp pttitl ralimn ralinc r_areaba
        ratipm rbackg rbasmx rconvr rdalpb rfwbas rfwhcc rfwhm rfwhmst_ccf
        rfwhst rgbbol rgberr rgblin rgbrat rhlabl rhoutp rhtitl rhvers rincrs
        rincsh rlesmo rlrntz rmqdec rmqinc rpenmx rpmqmn rpowmq rrt2mq rsdgp3
        rsdsam rshfmq rstpmn rstpmx rwfont sddegp sddegz sdgrsh sdmshf sdshmn
        sdshmx sdsmoo shifmn shifmx temm thrlin wconc wdline wsppm xleft
        xright xstep xtrpmx ybott ytop}]
    set aGlobal(i_illegalRhs) {([^-*+. falsetrudg0-9])+}
    set aGlobal(i_illegalLhs) {([^ =,_)(a-z0-9])+}
}

if {[info procs Index2Name] eq ""} {
    proc Index2Name {key} {
        set e [string first = $key]
        set p [string first ( $key]
        set end [expr {$p > 0 && $p < $e ? $p : $e}]
        if {$end > 0} {
            return [string tolower [string range $key 0 [expr {$end - 1}]]]
        }
        return -1
    }
}

if {[info procs NoWhitespace] eq ""} {
    proc NoWhitespace {text} {
        return [join [split [string trim $text] " \t\n\r"] ""]
    }
}

if {[info procs Globals2AControl] eq ""} {
    proc Globals2AControl {} {
        global aControl aGlobal guiDefaults
        if {![info exists aControl(filbas=)]
                || [string trim $aControl(filbas=) " '"] eq ""} {
            set aControl(filbas=) $guiDefaults(i_basisPath)
        }
        if {![info exists aControl(doecc=)]} {
            set aControl(doecc=) F
        }
        if {$aControl(doecc=) eq "T" || $aControl(dows=) eq "T"} {
            set aControl(filh2o=) $aGlobal(i_pathRAWh2o)
        } else {
            unset -nocomplain aControl(filh2o=)
        }
    }
}

if {[info procs Array2NamelistBody] eq ""} {
    proc Array2NamelistBody {{ordering increasing}} {
        global aControl aGlobal
        Globals2AControl
        foreach key [array names aControl] {
            if {[Index2Name $key] in $aGlobal(i_namelistCharacterNames)} {
                set aControl($key) '[string trim \
                    [string trim $aControl($key)] ']'
            }
        }
        set multi {ndcols= ndrows= ndslic= irowst= irowen= icolst= icolen=
            islice=}
        set leaveOut 1
        foreach key $multi {
            if {[info exists aControl($key)] && $aControl($key) != 1} {
                set leaveOut 0
            }
        }
        set aGlobal(i_namelistBody) ""
        foreach key [lsort -dictionary -$ordering [array names aControl]] {
            if {($key in {doecc= dows=} && $aControl($key) eq "F")
                    || ($leaveOut && $key in $multi)} {
                continue
            }
            append aGlobal(i_namelistBody) " $key $aControl($key)\n"
        }
    }
}

if {[info procs InitializeEssentialBlockDataVariables] eq ""} {
    proc InitializeEssentialBlockDataVariables {} {
        global aControl
        foreach {key value} {title= " " ppmst= 4.0 doecc= F dows= F ndrows= 1
                ndcols= 1 ndslic= 1 irowst= 1 irowen= = icolst= 1 icolen= =
                islice= 1 ppmend= 0.2} {
            if {![info exists aControl($key)]} {
                switch -- $key {
                    irowen= {set value $aControl(ndrows=)}
                    icolen= {set value $aControl(ndcols=)}
                }
                set aControl($key) $value
            }
            set aControl($key) [string trim $aControl($key) ']
        }
    }
}

if {[info procs IsTrueCsi] eq ""} {
    proc IsTrueCsi {} {
        global aControl
        if {[info exists aControl(iaverg=)]
                && $aControl(iaverg=) in {1 3 31 32}} {
            return 0
        }
        foreach key {ndrows= ndcols= ndslic=} {
            if {$aControl($key) != 1} {
                return 1
            }
        }
        return 0
    }
}

if {[info procs FixMultiVoxelDimensions] eq ""} {
    proc FixMultiVoxelDimensions {} {
        global aControl
        foreach key {ndcols= ndrows= ndslic= icolst= icolen= irowst= irowen=
                islice=} {
            if {![info exists aControl($key)]
                    || ![string is double -strict $aControl($key)]
                    || $aControl($key) < 1} {
                set aControl($key) 1
            }
        }
        foreach {total keys} {ndcols= {icolst= icolen=}
                ndrows= {irowst= irowen=} ndslic= islice=} {
            foreach key $keys {
                if {$aControl($key) > $aControl($total)} {
                    set aControl($key) $aControl($total)
                }
            }
        }
    }
}

if {[info procs EssentialCps] eq ""} {
    proc EssentialCps {window} {
        global aControl
        foreach key {nunfil= deltat= hzpppm=} {
            if {![info exists aControl($key)]} {
                error "the stand-in EssentialCps cannot ask for $key"
            }
        }
    }
}
