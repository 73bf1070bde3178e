// Last module of the head: starts the page once every section has added itself.
import { start } from "./page.js";

start();
