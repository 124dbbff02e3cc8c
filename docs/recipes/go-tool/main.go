// A launcher in Go that updates itself through login-update.exe, shipped
// beside it with LoginUpdateWorker.exe. Standard library only.
//
//	Launcher.exe update NEW_EXE   hands NEW_EXE over and exits at once
//	Launcher.exe 1                how the helper starts it: reports the last update
package main

import (
	"encoding/json"
	"fmt"
	"io"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
)

// The object that "login-update status --json" prints.
type lastUpdate struct {
	Target    string  `json:"target"`
	State     string  `json:"state"`
	JobDir    *string `json:"job_dir"`
	TargetExe string  `json:"target_exe"`
	Result    *struct {
		Status     string `json:"status"`
		Detail     string `json:"detail"`
		Reason     int    `json:"reason"`
		ReasonName string `json:"reason_name"`
		ReasonText string `json:"reason_text"` // English, a line a reason
		Further    []int  `json:"further_reasons"`
	} `json:"result"`
	HelperAtWork bool `json:"helper_at_work"`
}

func self() string {
	exe, err := os.Executable()
	if err != nil {
		panic(err)
	}
	return exe
}

func beside(name string) string { return filepath.Join(filepath.Dir(self()), name) }

// handOver returns only when the update was not handed over.
func handOver(newExe string) error {
	// The tool's parent is this process: it names this launcher in the job.
	tool := exec.Command(beside("login-update.exe"), "hand-over", "--target", self(),
		"--payload", newExe, "--helper", beside("LoginUpdateWorker.exe"))
	// Through a file, not a pipe: reading it waits for no other process that
	// may hold the output (under Wine a child gets the caller's handles).
	output, err := os.CreateTemp("", "login-update-*.txt")
	if err != nil {
		return err
	}
	defer output.Close()
	tool.Stdout, tool.Stderr = output, output
	runErr := tool.Run()
	output.Seek(0, io.SeekStart)
	said, _ := io.ReadAll(output)
	if runErr != nil {
		return fmt.Errorf("update not handed over (%v): %s", runErr, strings.TrimSpace(string(said)))
	}
	// Committed: the helper waits for this process to end.
	os.Exit(0)
	return nil
}

// lastUpdateOf waits for the helper that started this exe to finish
// (StartupGrace, twice after a rollback) and tells what became of the update.
func lastUpdateOf() (lastUpdate, error) {
	var last lastUpdate
	// status starts no other process, so a pipe is fine here.
	out, err := exec.Command(beside("login-update.exe"), "status", self(), "--wait", "60",
		"--json").Output()
	if err != nil {
		return last, fmt.Errorf("last update unknown: %v", err)
	}
	err = json.Unmarshal(out, &last)
	return last, err
}

func main() {
	if len(os.Args) == 3 && os.Args[1] == "update" {
		fmt.Fprintln(os.Stderr, handOver(os.Args[2]))
		os.Exit(1)
	}
	if len(os.Args) == 2 && os.Args[1] == "1" {
		last, err := lastUpdateOf()
		report := ""
		switch {
		case err != nil:
			report = err.Error()
		case last.State == "succeeded":
			report = "updated"
			// A helper still at work holds the lock, which pruning refuses.
			if !last.HelperAtWork {
				exec.Command(beside("login-update.exe"), "prune", self(), "--keep", "3").Run()
			}
		case last.State == "failed" && last.Result != nil:
			// With helper_at_work the helper's own box shows the same failure.
			reasons := fmt.Sprint(last.Result.Reason)
			for _, further := range last.Result.Further {
				reasons += fmt.Sprintf(", %d", further)
			}
			report = fmt.Sprintf("update failed: %s\nreason %s %s: %s", last.Result.Detail,
				reasons, last.Result.ReasonName, last.Result.ReasonText)
		default:
			report = "last update: " + last.State
		}
		// A real launcher shows this; here it goes to a file beside the exe.
		os.WriteFile(beside("last-update.txt"),
			[]byte(fmt.Sprintf("%s\ntarget_exe=%s\n", report, last.TargetExe)), 0o644)
	}
	// ... the launcher itself runs here.
}
