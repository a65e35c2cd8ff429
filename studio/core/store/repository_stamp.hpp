#pragma once
// A stamp of what git reads to tell where a folder sits in its repository and what the
// repository's origin is: the environment git is started with, every folder from the given
// one up to the root with the entries by which git finds a repository there (".git", a bare
// repository's HEAD, objects and refs), the repository's configuration files, the linked
// worktree's pointers, and the user's and the system's configuration. Two equal stamps mean
// git gives the same answers, so an answer kept with its stamp can be given again without
// starting git.
//
// Files are compared by their bytes and folders by their identity (device, inode, type,
// permissions, owner), so a change is seen however soon it follows the last one. A stamp is
// not `usable` when git could read something it does not hold: a configuration that
// includes other files or names the working tree, a file too large to keep, a folder that
// cannot be examined.
#include <filesystem>
#include <string>

namespace tavix::studio::store {

struct RepositoryStamp {
    std::string bytes;
    bool usable = true;
};

// `folder` as git is started in it (its canonical form: git resolves its working folder).
RepositoryStamp repository_stamp(const std::filesystem::path& folder);

// The repository stamp and what names the checked-out branch (HEAD, the branch's ref, the
// packed refs and the refs its short name could also mean): two equal stamps mean git names
// the same branch, or finds none. Never usable with HEAD detached.
RepositoryStamp checkout_stamp(const std::filesystem::path& folder);

} // namespace tavix::studio::store
