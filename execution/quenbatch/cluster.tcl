# cluster.tcl --
#
#     quenbatch on a Slurm cluster.  The files are prepared on this machine
#     (converted, control files and output scripts written, as for the
#     analyses here); then one job array runs their execution scripts, one
#     array task per file.  A multi-voxel file with more voxels than
#     batch(voxelsPerTask) is split into parts of whole rows, one task
#     each; when all its parts have ended, their spreadsheets and logs are
#     joined in the file's work directory and its output script copies the
#     results into the save directory.
#
#     The Slurm commands (sbatch, squeue) are those on PATH; they read the
#     cluster's configuration as usual (SLURM_CONF).  The batch directory
#     must be on a file system that the cluster's nodes share with this
#     machine, and so must the home directory with ~/.quenfit.
#
#     Uses the batch array of batch.tcl; adds the record keys jobs, tasks
#     and chunks.

# ---------------------------------------------------------------------------
# Parts of a multi-voxel file
# ---------------------------------------------------------------------------

# WriteChunkControlFiles --
#     Writes one control file per part of a multi-voxel file whose
#     selection holds more than the given number of voxels: the parts are
#     runs of whole rows, each with a work directory of its own below the
#     file's (chunks/N), its PostScript output named after its rows and its
#     own spreadsheet.  Called with the final parameters, before the
#     file's own control file is written; leaves them as they were.
# Arguments:
#     voxelsPerTask  the most voxels of one part
# Results:
#     The list of parts, each a dictionary: directory (with a trailing
#     slash) and rows (first and last); empty when the file is not split.
proc WriteChunkControlFiles {voxelsPerTask} {
    global aControl aGlobal

    # 1. Only a multi-voxel selection of whole numbers is split.
    if {![IsTrueCsi]} {
        return {}
    }
    foreach key {irowst= irowen= icolst= icolen= islice=} {
        if {![info exists aControl($key)]
                || ![string is integer -strict $aControl($key)]} {
            return {}
        }
        set value([string trimright $key =]) $aControl($key)
    }
    set perRow [expr {$value(icolen) - $value(icolst) + 1}]
    set rows [expr {$value(irowen) - $value(irowst) + 1}]
    if {$perRow < 1 || $rows <= 1 || $rows * $perRow <= $voxelsPerTask} {
        return {}
    }
    set rowsPerPart [expr {max(1, $voxelsPerTask / $perRow)}]

    # 2. One control file per part, from the same parameters.
    set base [array get aControl]
    set control $aGlobal(i_pathControl)
    set work $aGlobal(i_uniqueDirectorySlash)
    set parts {}
    for {set first $value(irowst)} {$first <= $value(irowen)} \
            {incr first $rowsPerPart} {
        set last [expr {min($first + $rowsPerPart - 1, $value(irowen))}]
        set directory ${work}chunks/[expr {[llength $parts] + 1}]/
        MakeDirectory $directory
        close [OpenWriteTruncate ${directory}outputScript 755]
        array unset aControl
        array set aControl $base
        set aControl(irowst=) $first
        set aControl(irowen=) $last
        set aControl(filps=) ${work}sl$value(islice)_r$first-${last}_ps
        set aControl(filcsv=) ${directory}spreadsheet.csv
        set aGlobal(i_pathControl) ${directory}control
        WriteControlFile
        lappend parts [dict create directory $directory \
            rows [list $first $last]]
    }

    # 3. The file's own parameters again.
    array unset aControl
    array set aControl $base
    set aGlobal(i_pathControl) $control
    return $parts
}

# JoinChunks --
#     Joins the results of the parts of a file whose parts have all ended:
#     their spreadsheets into the file's (the columns of the part that
#     reported the most; rows in the order of the parts), their logs into
#     the file's log; then the default execution script finishes the file
#     without analysing it again (its output script, the entry done).
# Arguments:
#     record  the file's record
# Results:
#     The exit status: 0 when every part succeeded, else that of the first
#     part that failed.
proc JoinChunks {record} {
    global aGlobal
    set work [dict get $record work]
    set status 0
    set columns {}
    set rows {}
    set log ""
    foreach part [dict get $record chunks] {
        set directory [dict get $part directory]
        set partStatus [TaskStatus $directory]
        if {$partStatus != 0 && $status == 0} {
            set status $partStatus
        }
        lassign [dict get $part rows] first last
        append log "--- rows $first to $last\n"
        # A part that never started has no log.
        if {![catch {open ${directory}quenfit.log r} channel]} {
            append log [read $channel]
            close $channel
        }
        set csv ${directory}spreadsheet.csv
        if {[file isfile $csv]} {
            lassign [ReadCsvFile $csv] partColumns partRows
            if {[llength $partColumns] > [llength $columns]} {
                set columns $partColumns
            }
            lappend rows {*}$partRows
        }
    }
    WriteWhole ${work}quenfit.log $log
    if {$status == 0} {
        set lines [list [CsvLine $columns]]
        foreach row $rows {
            set fields {}
            foreach column $columns {
                set field ""
                if {[dict exists $row $column]} {
                    set field [dict get $row $column]
                }
                lappend fields $field
            }
            lappend lines [CsvLine $fields]
        }
        WriteWhole [dict get $record csv] "[join $lines \n]\n"
    }
    # The default execution script finishes the file as it finishes a
    # whole analysis: the copies into the save directory, the log of a
    # failure beside them, the entry done.  Its own failures are in the
    # log.
    set standard $aGlobal(i_executionScriptDirectory)/standard
    set code [expr {$status < 0 ? 1 : $status}]
    catch {exec /bin/sh $standard --analysis-status $code \
        {*}[lrange [dict get $record command] 1 end] 2>@1}
    return $status
}

# TaskStatus --
#     How the execution script of an array task ended, as the task wrote
#     it into the work directory.
# Arguments:
#     directory  the work directory, with a trailing slash
# Results:
#     The exit status; -1 when the task wrote none (it never ran, or it
#     was stopped by Slurm).
proc TaskStatus {directory} {
    # The file is missing until the task has ended.
    if {[catch {open ${directory}exit-status r} channel]} {
        return -1
    }
    set text [string trim [read $channel]]
    close $channel
    if {![string is integer -strict $text]} {
        return -1
    }
    return $text
}

# ---------------------------------------------------------------------------
# The job array
# ---------------------------------------------------------------------------

# SlurmDirectory --
#     The batch directory's place for the job script and the tasks' logs.
proc SlurmDirectory {} {
    global batch
    return [AbsoluteName $batch(output)]/slurm
}

# SlurmOptions --
#     The sbatch options of the batch's job: those of the file
#     ~/.quenfit/slurm-options (one per line; empty lines and lines
#     beginning with "#" are skipped), then those of the command line.
#     Every option must begin with "-".
# Arguments:
#     None.
# Results:
#     The list of options.
proc SlurmOptions {} {
    global batch aGlobal
    set options {}
    set path $aGlobal(i_writeAccessDirectory)/slurm-options
    if {[file isfile $path]} {
        set channel [OpenReadOnly $path]
        foreach line [split [read $channel] \n] {
            set line [string trim $line]
            if {$line ne "" && [string index $line 0] ne "#"} {
                lappend options $line
            }
        }
        close $channel
    }
    foreach {key option} {partition --partition time --time memory --mem} {
        if {$batch($key) ne ""} {
            lappend options $option=$batch($key)
        }
    }
    lappend options {*}$batch(sbatchOptions)
    foreach option $options {
        # A word that begins otherwise could be taken for a redirection or
        # a script to run.
        if {[string index $option 0] ne "-"} {
            UsageError "sbatch option \"$option\" does not begin with \"-\""
        }
    }
    return $options
}

# TaskScript --
#     The job script of the array: task N (counted from the job's offset)
#     runs the Nth command and writes its exit status into the command's
#     work directory.
# Arguments:
#     commands  the commands (execution script and arguments, the first
#               argument the work directory)
# Results:
#     The script's text.
proc TaskScript {commands} {
    set text "#!/bin/sh\n# The analyses of a quenbatch batch, one per task of\
        a Slurm job array (the job's tasks begin after\
        QUENBATCH_TASK_OFFSET).\ncase \$((SLURM_ARRAY_TASK_ID +\
        \${QUENBATCH_TASK_OFFSET:-0})) in\n"
    set n 0
    foreach command $commands {
        set words {}
        foreach word $command {
            lappend words [ShellWord $word]
        }
        append text "[incr n]) set -- [join $words] ;;\n"
    }
    append text "*) echo \"quenbatch: no task \$SLURM_ARRAY_TASK_ID\" >&2;\
        exit 2 ;;\nesac\nwork=\$2\n\"\$@\"\nstatus=\$?\necho \"\$status\"\
        >\"\$work/exit-status\"\nexit \"\$status\"\n"
    return $text
}

# RunSlurmCommand --
#     Runs a Slurm command and returns what it printed.
# Arguments:
#     arguments  the command and its arguments (none read as redirection)
# Results:
#     Its standard output, trimmed.  A failure raises an error with the
#     command's message.
proc RunSlurmCommand {arguments} {
    if {[auto_execok [lindex $arguments 0]] eq ""} {
        BatchFail "[lindex $arguments 0] is not on PATH: the Slurm commands\
            must be installed to use --slurm"
    }
    if {[catch {exec -- {*}$arguments 2>@1} output]} {
        BatchFail "[lindex $arguments 0] failed: [OneLine $output]"
    }
    return [string trim $output]
}

# SubmitArray --
#     Submits the job array of the prepared records: one job, or one per
#     batch(arraySize) tasks when there are more (Slurm limits the size of
#     an array); each job's tasks take their commands from the one job
#     script, shifted by the job's offset.
# Arguments:
#     records  the prepared records
# Results:
#     The records, submitted: each with its jobs and its tasks (their
#     output files' names, JOB_INDEX).
proc SubmitArray {records} {
    global batch
    set directory [SlurmDirectory]
    file mkdir $directory

    # 1. The tasks: one per file, or one per part.
    set commands {}
    set numbers {}
    foreach record $records {
        set command [dict get $record command]
        set chunks [dict get $record chunks]
        set tasks {}
        if {[llength $chunks] == 0} {
            DeleteDirectory [dict get $record work]exit-status
            DeleteDirectory [dict get $record work]done
            lappend commands $command
            lappend tasks [llength $commands]
        } else {
            foreach part $chunks {
                set partDirectory [dict get $part directory]
                DeleteDirectory ${partDirectory}exit-status
                lappend commands [list [lindex $command 0] \
                    [string trimright $partDirectory /] [lindex $command 2] \
                    ${partDirectory}outputScript]
                lappend tasks [llength $commands]
            }
        }
        lappend numbers $tasks
    }

    # 2. The job script and the submissions.
    set jobScript $directory/tasks.sh
    WriteWhole $jobScript [TaskScript $commands]
    file attributes $jobScript -permissions 0755
    set name quenbatch-[file tail [AbsoluteName $batch(output)]]
    set options [SlurmOptions]
    set jobs {}
    for {set offset 0} {$offset < [llength $commands]} \
            {incr offset $batch(arraySize)} {
        set count [expr {min($batch(arraySize), [llength $commands] - $offset)}]
        set output [RunSlurmCommand [list sbatch --parsable \
            --array=1-$count --job-name=$name \
            --export=ALL,QUENBATCH_TASK_OFFSET=$offset \
            --output=$directory/%A_%a.out {*}$options $jobScript]]
        set job [lindex [split [lindex [split $output \n] end] ";"] 0]
        if {![string is integer -strict $job]} {
            BatchFail "sbatch did not tell the job's number: [OneLine $output]"
        }
        lappend jobs $job
    }

    # 3. Every record knows its jobs and the output files of its tasks.
    set result {}
    foreach record $records tasks $numbers {
        set names {}
        set recordJobs {}
        foreach task $tasks {
            set job [lindex $jobs [expr {($task - 1) / $batch(arraySize)}]]
            lappend names ${job}_[expr {($task - 1) % $batch(arraySize) + 1}]
            if {$job ni $recordJobs} {
                lappend recordJobs $job
            }
        }
        dict set record status submitted
        dict set record jobs $recordJobs
        dict set record tasks $names
        SaveRecord $record
        lappend result $record
    }
    puts "quenbatch: submitted Slurm job [join $jobs {, }] ($name,\
        [llength $commands] tasks; logs in $directory)."
    flush stdout
    return $result
}

# JobsQueued --
#     Tells which of the batch's jobs Slurm still holds (pending or
#     running).
# Arguments:
#     jobs  job ids
# Results:
#     The ids of the jobs still queued.  A failure to ask raises an error.
proc JobsQueued {jobs} {
    set queued {}
    foreach job $jobs {
        if {[catch {exec -- squeue -h -j $job -o %i 2>@1} output]} {
            # A job that Slurm has forgotten is no longer queued.
            if {[string match "*Invalid job id*" $output]} {
                continue
            }
            BatchFail "squeue failed: [OneLine $output]"
        }
        if {[string trim $output] ne ""} {
            lappend queued $job
        }
    }
    return $queued
}

# TaskEnded --
#     Tells whether every task of a record has ended.
proc TaskEnded {record} {
    set chunks [dict get $record chunks]
    if {[llength $chunks] == 0} {
        return [expr {[TaskStatus [dict get $record work]] >= 0}]
    }
    foreach part $chunks {
        if {[TaskStatus [dict get $part directory]] < 0} {
            return 0
        }
    }
    return 1
}

# SlurmResult --
#     The record of a file whose tasks have ended, or that Slurm no
#     longer holds.
# Arguments:
#     record  the submitted record
# Results:
#     The record, finished or failed.
proc SlurmResult {record} {
    set work [dict get $record work]
    set chunks [dict get $record chunks]
    if {[llength $chunks] > 0} {
        set status [JoinChunks $record]
    } else {
        set status [TaskStatus $work]
    }
    if {$status < 0} {
        dict set record ran 1
        dict set record status failed
        dict set record message "the Slurm task ended without finishing\
            the analysis (cancelled, out of time or of memory?): see\
            [SlurmDirectory]/[lindex [dict get $record tasks] 0].out"
        SaveRecord $record
        return $record
    }
    return [AnalysisResult $record $status 0 ""]
}

# WaitForJobs --
#     Waits until Slurm holds none of the records' jobs, reporting each
#     file as its tasks end.
# Arguments:
#     records  the records; those not submitted are passed through
# Results:
#     The records, finished or failed (or still submitted when Slurm could
#     not be asked; a message says so).
proc WaitForJobs {records} {
    global batch
    set jobs {}
    set open {}
    foreach record $records {
        if {[dict get $record status] eq "submitted"} {
            dict set open [dict get $record number] $record
            foreach job [dict get $record jobs] {
                if {$job ni $jobs} {
                    lappend jobs $job
                }
            }
        }
    }
    set progress [NewProgress [dict size $open]]
    set done {}
    set reported [clock seconds]
    while {[dict size $open] > 0} {
        # 1. Files whose tasks have all ended.
        dict for {number record} $open {
            if {[TaskEnded $record]} {
                set record [SlurmResult $record]
                dict set done $number $record
                dict unset open $number
                set progress [ReportFile $progress $record]
                set reported [clock seconds]
            }
        }
        # A long wait in the queue is not silent.
        if {[clock seconds] - $reported >= 60} {
            puts "[ProgressLine $progress]; waiting for Slurm (job\
                [join $jobs {, }])"
            flush stdout
            set reported [clock seconds]
        }
        if {[dict size $open] == 0} {
            break
        }

        # 2. When the jobs have left the queue, what has not ended never
        #    will.
        if {[catch {JobsQueued $jobs} queued]} {
            puts "quenbatch: $queued; \"quenbatch --collect -o\
                $batch(output)\" collects the results later."
            break
        }
        if {[llength $queued] == 0} {
            dict for {number record} $open {
                set record [SlurmResult $record]
                dict set done $number $record
                set progress [ReportFile $progress $record]
            }
            set open {}
            break
        }
        after $batch(poll)
    }
    set result {}
    foreach record $records {
        set number [dict get $record number]
        if {[dict exists $done $number]} {
            set record [dict get $done $number]
        }
        lappend result $record
    }
    return $result
}

# RunOnSlurm --
#     Prepares the files, submits their job array and, unless asked not
#     to, waits for it and writes the summary table.
# Arguments:
#     all   the records of every file of the batch
#     todo  those to analyse
# Results:
#     The exit status.
proc RunOnSlurm {all todo} {
    global batch

    # 1. Each file converted and its control files written here.
    set progress [NewProgress [llength $todo]]
    set prepared {}
    set updated {}
    foreach record $todo {
        set record [PrepareFile $record $batch(voxelsPerTask)]
        if {[dict get $record status] eq "prepared"} {
            lappend prepared $record
        } else {
            set progress [ReportFile $progress $record]
            lappend updated $record
        }
    }

    # 2. The job array.
    if {[llength $prepared] > 0} {
        lappend updated {*}[SubmitArray $prepared]
    }
    set all [Merge $all $updated]
    if {!$batch(wait) && [llength $prepared] > 0} {
        puts "quenbatch: \"quenbatch --collect -o $batch(output)\" writes\
            the table when the job has ended."
        return 0
    }

    # 3. The results.
    return [Finish [WaitForJobs $all]]
}

# CollectBatch --
#     The --collect command: the files of the batch directory's last run,
#     waited for while their job is queued (unless --no-wait), then the
#     table.
# Arguments:
#     None.
# Results:
#     The exit status.
proc CollectBatch {} {
    global batch
    set listPath [AbsoluteName $batch(output)]/files.list
    if {![file isfile $listPath]} {
        UsageError "[AbsoluteName $batch(output)] holds no batch"
    }
    set channel [OpenReadOnly $listPath]
    set sources [split [string trimright [read $channel] \n] \n]
    close $channel
    set records [LoadRecords]
    set all {}
    foreach source $sources {
        if {[dict exists $records $source]} {
            lappend all [dict get $records $source]
        }
    }
    if {!$batch(wait)} {
        set jobs {}
        foreach record $all {
            if {[dict get $record status] eq "submitted"} {
                lappend jobs {*}[dict get $record jobs]
            }
        }
        if {[llength [JobsQueued [lsort -unique $jobs]]] > 0} {
            puts "quenbatch: the batch's job is still queued or running."
            return 1
        }
    }
    return [Finish [WaitForJobs $all]]
}
